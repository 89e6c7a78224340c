#include "mcp/tool_accounting.hpp"

#include "base/logger.hpp"
#include "graph/counters.hpp"

namespace vesk {

namespace {

constexpr std::int64_t kBytesPerToken = 4;

}  // namespace

void account_tool_call(GraphDB& db, std::string_view tool, std::int64_t tokens_sent, std::int64_t tokens_saved) {
    if (auto recorded = record_tool_call(db, tokens_sent, tokens_saved); !recorded) {
        log::warn(log::kTargetMcp, "record_tool_call failed in {}: {}", tool, recorded.error().message());
    }
}

void account_output(GraphDB& db, std::string_view tool, std::string_view output) {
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
    return std::to_string(saved * 100 / total) + "%";
}

}  // namespace vesk
