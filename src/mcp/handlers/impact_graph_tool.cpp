#include "mcp/handlers/impact_graph_tool.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/edge_queries.hpp"
#include "graph/node_queries.hpp"
#include "mcp/tool_accounting.hpp"
#include "search/search_engine.hpp"

namespace vesk {

namespace {

constexpr std::string_view kToolName = "get_impact_graph";

// Node id -> the ids of the nodes that have an edge to it, in edge order.
using DependentsMap = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;
// Node id -> (name, path of its file).
using NamesMap = std::unordered_map<std::int64_t, std::pair<std::string, std::string>>;
// Path -> names of the affected nodes of that file, in ascending path order.
using FileGroups = std::map<std::string, std::vector<std::string>>;

struct ImpactArguments {
    std::int64_t symbol_id = 0;
    std::string symbol_name;
    std::uint64_t max_depth = 0;
};

Result<ImpactArguments> read_arguments(const Json& arguments) {
    ImpactArguments out;
    const Json* id = json_member(arguments, "symbol_id");
    const auto symbol_id = id == nullptr ? std::nullopt : json_integer(*id);
    if (!symbol_id) return fail("Missing 'symbol_id' parameter");
    out.symbol_id = *symbol_id;
    out.symbol_name = json_string_member(arguments, "symbol_name").value_or("unknown");
    const Json* depth = json_member(arguments, "max_depth");
    out.max_depth = depth == nullptr ? 0 : json_unsigned(*depth).value_or(0);
    return out;
}

struct ImpactData {
    DependentsMap dependents;
    NamesMap names;
};

Result<ImpactData> read_impact_data(GraphDB& db) {
    ImpactData data;
    auto edges = get_all_edges(db);
    if (!edges) return fail(edges.error());
    for (const EdgeRow& edge : *edges) data.dependents[edge.to_id].push_back(edge.from_id);
    auto names = get_all_node_names(db);
    if (!names) return fail(names.error());
    for (NodeNameRow& row : *names) data.names[row.id] = {std::move(row.name), std::move(row.path)};
    return data;
}

// Breadth-first over the dependents, from the start node. Returns the affected ids in the order
// they were found; the start node is never among them, even when a cycle leads back to it.
// An entry of depth d is expanded while d <= max_depth - 1 in wrapping unsigned arithmetic, so a
// max_depth of 0 puts no limit on the walk.
std::vector<std::int64_t> walk_dependents(const DependentsMap& dependents, std::int64_t start, std::uint64_t max_depth) {
    const std::uint64_t deepest_expanded = max_depth - 1;
    std::unordered_map<std::int64_t, std::uint64_t> visited{{start, 0}};
    std::deque<std::pair<std::int64_t, std::uint64_t>> queue{{start, 0}};
    std::vector<std::int64_t> affected;
    while (!queue.empty()) {
        const auto [id, depth] = queue.front();
        queue.pop_front();
        if (depth > deepest_expanded) continue;
        const auto found = dependents.find(id);
        if (found == dependents.end()) continue;
        for (const std::int64_t dependent : found->second) {
            if (!visited.emplace(dependent, depth + 1).second) continue;
            queue.emplace_back(dependent, depth + 1);
            affected.push_back(dependent);
        }
    }
    return affected;
}

// Ids without a stored node (or whose file is gone) are left out.
FileGroups group_by_file(const NamesMap& names, const std::vector<std::int64_t>& affected) {
    FileGroups groups;
    for (const std::int64_t id : affected) {
        const auto found = names.find(id);
        if (found == names.end()) continue;
        groups[found->second.second].push_back(found->second.first);
    }
    return groups;
}

std::string_view severity_of(std::uint64_t impact_count) {
    if (impact_count == 0) return "none";
    if (impact_count <= 5) return "low";
    if (impact_count <= 20) return "medium";
    return "high";
}

// The walk reads nothing of the engine; holding the engine's lock makes a call that arrives
// during the start-up build wait until that build has finished.
FileGroups find_affected_files(SearchEngine& search, const ImpactData& data, const ImpactArguments& arguments) {
    return search.with_index([&](const SearchIndex&) {
        return group_by_file(data.names, walk_dependents(data.dependents, arguments.symbol_id, arguments.max_depth));
    });
}

Json build_result(const ImpactArguments& arguments, const FileGroups& groups) {
    Json affected_files = Json::object();
    std::uint64_t impact_count = 0;
    for (const auto& [path, names] : groups) {
        affected_files[path] = names;
        impact_count += names.size();
    }
    Json result = Json::object();
    result["affected_files"] = std::move(affected_files);
    result["impact_count"] = impact_count;
    result["severity"] = severity_of(impact_count);
    result["symbol"] = arguments.symbol_name;
    result["symbol_id"] = arguments.symbol_id;
    return result;
}

}  // namespace

Result<Json> handle_get_impact_graph(AppState& state, const Json& arguments) {
    auto parsed = read_arguments(arguments);
    if (!parsed) return fail(parsed.error());
    auto data = read_impact_data(*state.db);
    if (!data) return fail(data.error());
    const FileGroups groups = find_affected_files(*state.search, *data, *parsed);
    Json result = build_result(*parsed, groups);
    account_output(*state.db, kToolName, dump_json(result));
    return result;
}

}  // namespace vesk
