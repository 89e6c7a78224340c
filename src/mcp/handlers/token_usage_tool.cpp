#include "mcp/handlers/token_usage_tool.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "base/logger.hpp"
#include "graph/counters.hpp"

namespace vesk {

namespace {

TokenStats read_token_stats(GraphDB& db) {
    auto stats = get_token_stats(db);
    if (stats) return *stats;
    log::warn(log::kTargetMcp, "get_token_stats failed in get_token_usage: {}", stats.error().message());
    return TokenStats{};
}

std::uint64_t current_epoch_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string format_efficiency(std::uint64_t sent, std::uint64_t saved) {
    const std::uint64_t total = saved + sent;
    if (total == 0) return "0%";
    return std::to_string(saved * 100 / total) + "%";
}

}  // namespace

Result<Json> handle_get_token_usage(McpServer& server) {
    const TokenStats stats = read_token_stats(*server.state->db);
    // The counters are shown as unsigned values; a negative stored counter wraps around.
    const auto sent = static_cast<std::uint64_t>(stats.tokens_sent);
    const auto saved = static_cast<std::uint64_t>(stats.tokens_saved);
    const auto queries = static_cast<std::uint64_t>(stats.queries_count);

    Json result = Json::object();
    result["average_tokens_per_query"] = queries == 0 ? 0 : sent / queries;
    result["efficiency"] = format_efficiency(sent, saved);
    result["queries_count"] = queries;
    result["timestamp"] = current_epoch_seconds();
    result["total_tokens_consumed"] = sent;
    result["total_tokens_saved"] = saved;
    return result;
}

}  // namespace vesk
