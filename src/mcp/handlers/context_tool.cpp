/*
 * Answers the get_context tool by searching symbols matching a query and returning up to `limit`
 * hits, optionally only those of one kind. The search is asked for twice the limit so the kind
 * filter has spare rows to draw from. The distinct symbol names and files of the returned hits are
 * remembered with the call, and 50 tokens per hit are accounted.
 */
#include "mcp/handlers/context_tool.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/node_queries.hpp"
#include "mcp/tool_accounting.hpp"

namespace vesk {

namespace {

constexpr std::uint64_t kDefaultLimit = 10;
constexpr std::uint64_t kTokensPerHit = 50;

// A member that is not an unsigned integer also falls back to 10.
std::uint64_t requested_limit(const Json& args) {
    const Json* value = json_member(args, "limit");
    if (value == nullptr) return kDefaultLimit;
    return json_unsigned(*value).value_or(kDefaultLimit);
}

Json hit_object(const SymbolHit& hit) {
    Json object = Json::object();
    object["file"] = hit.path;
    object["kind"] = hit.kind;
    object["line"] = hit.line;
    // Every hit reports the same score of 1.0, whatever its rank.
    object["score"] = 1.0;
    object["symbol"] = hit.name;
    return object;
}

// Sorting first lets std::unique drop every duplicate, not only adjacent ones.
void sort_unique(std::vector<std::string>& texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

}  // namespace

Result<Json> handle_get_context(AppState& state, const Json& args) {
    auto query = json_string_member(args, "query");
    if (!query) return fail("Missing 'query' parameter");
    const std::uint64_t limit = requested_limit(args);
    const std::optional<std::string> kind_filter = json_string_member(args, "kind_filter");

    // The doubled limit wraps like any unsigned arithmetic; one at or above 2^63 binds as a
    // negative row limit, which the store reads as no limit.
    const auto row_limit = static_cast<std::int64_t>(limit * 2);
    auto rows = search_symbols(*state.db, *query, row_limit);
    if (!rows) return fail(rows.error());

    Json results = Json::array();
    std::vector<std::string> symbols;
    std::vector<std::string> files;
    for (const SymbolHit& hit : *rows) {
        // The limit is checked before the filter, so a limit of 0 returns no hits; with a filter,
        // fewer than `limit` hits can come back when the doubled rows hold too few of that kind.
        if (results.size() >= limit) break;
        if (kind_filter && hit.kind != *kind_filter) continue;
        results.push_back(hit_object(hit));
        symbols.push_back(hit.name);
        files.push_back(hit.path);
    }
    sort_unique(symbols);
    sort_unique(files);

    const std::uint64_t count = results.size();
    // For example, 3 hits account 150 tokens.
    const std::uint64_t tokens = count * kTokensPerHit;
    remember_tool_call(state, "get_context", *query, std::move(symbols), std::move(files), tokens);
    account_tool_call(*state.db, "get_context", static_cast<std::int64_t>(tokens), 0);

    Json result = Json::object();
    result["count"] = count;
    result["limit"] = limit;
    result["query"] = *query;
    result["results"] = std::move(results);
    return result;
}

}  // namespace vesk
