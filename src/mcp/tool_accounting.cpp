/*
 * Records answered tool calls in the token counters and the session memory, and reads the counters
 * back for display. Neither store write runs at once: each is handed to run_when_reply_sent, so
 * only a call whose reply is released is counted, and a store failure becomes a warning rather
 * than a failed answer.
 */
#include "mcp/tool_accounting.hpp"

#include "base/logger.hpp"
#include "graph/counters.hpp"
#include "mcp/reply_effects.hpp"
#include "session/session_memory.hpp"

namespace vesk {

namespace {

// The divisor that turns answer bytes into estimated tokens in account_output.
constexpr std::int64_t kBytesPerToken = 4;

}  // namespace

void account_tool_call(GraphDB& db, std::string_view tool, std::int64_t tokens_sent, std::int64_t tokens_saved) {
    // `tool` is copied into a std::string because the view may no longer be valid when the
    // deferred call runs. `db` is captured by reference, so it must outlive the pending effect.
    run_when_reply_sent([&db, tool = std::string(tool), tokens_sent, tokens_saved] {
        if (auto recorded = record_tool_call(db, tokens_sent, tokens_saved); !recorded) {
            log::warn(log::kTargetMcp, "record_tool_call failed in {}: {}", tool, recorded.error().message());
        }
    });
}

void remember_tool_call(const AppState& state, std::string_view tool, std::string_view query,
                        std::vector<std::string> symbols, std::vector<std::string> files, std::uint64_t tokens) {
    // The vectors are moved in and the views copied, so the deferred call owns its data. `state`
    // is captured by reference.
    run_when_reply_sent([&state, tool = std::string(tool), query = std::string(query), symbols = std::move(symbols),
                         files = std::move(files), tokens] {
        if (auto recorded = record_mcp_call(state.workspace_root, state.session_id, query, symbols, files, tokens);
            !recorded) {
            log::warn(log::kTargetMcp, "record_mcp_call failed in {}: {}", tool, recorded.error().message());
        }
    });
}

void account_output(GraphDB& db, std::string_view tool, std::string_view output) {
    // The size is cast to a signed type before dividing, so the result rounds toward zero. For
    // example, a 10-byte answer counts as 2 tokens.
    account_tool_call(db, tool, static_cast<std::int64_t>(output.size()) / kBytesPerToken, 0);
}

TokenStats read_token_stats(GraphDB& db, std::string_view method) {
    auto stats = get_token_stats(db);
    if (stats) return *stats;
    log::warn(log::kTargetMcp, "get_token_stats failed in {}: {}", method, stats.error().message());
    return TokenStats{};
}

std::string format_efficiency(std::uint64_t sent, std::uint64_t saved) {
    const std::uint64_t total = sent + saved;
    if (total == 0) return "0%";
    // For example, sent 300 and saved 100 give 100 * 100 / 400 = "25%".
    return std::to_string(saved * 100 / total) + "%";
}

}  // namespace vesk
