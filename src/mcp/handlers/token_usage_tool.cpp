/*
 * Reports the stored token counters for get_token_usage as a JSON object, converting them to
 * unsigned values and deriving the per-query average and the efficiency text from them.
 */
#include "mcp/handlers/token_usage_tool.hpp"

#include <cstdint>

#include "base/clock.hpp"
#include "mcp/tool_accounting.hpp"

namespace vesk {

Result<Json> handle_get_token_usage(AppState& state) {
    const TokenStats stats = read_token_stats(*state.db, "get_token_usage");
    // The counters are shown as unsigned values; a negative stored counter wraps around.
    const auto sent = static_cast<std::uint64_t>(stats.tokens_sent);
    const auto saved = static_cast<std::uint64_t>(stats.tokens_saved);
    const auto queries = static_cast<std::uint64_t>(stats.queries_count);

    Json result = Json::object();
    // Integer division truncates, so 1000 tokens over 3 queries gives 333; zero queries gives 0
    // instead of a division by zero.
    result["average_tokens_per_query"] = queries == 0 ? 0 : sent / queries;
    result["efficiency"] = format_efficiency(sent, saved);
    result["queries_count"] = queries;
    result["timestamp"] = current_epoch_seconds();
    result["total_tokens_consumed"] = sent;
    result["total_tokens_saved"] = saved;
    return result;
}

}  // namespace vesk
