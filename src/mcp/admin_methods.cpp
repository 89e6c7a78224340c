#include "mcp/admin_methods.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/index_passes.hpp"
#include "base/fs.hpp"
#include "base/logger.hpp"
#include "graph/admin_queries.hpp"
#include "graph/counters.hpp"
#include "graph/file_queries.hpp"
#include "graph/reference_records.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/indexer.hpp"
#include "indexer/relative_path.hpp"
#include "mcp/daemon_version.hpp"
#include "mcp/tool_accounting.hpp"
#include "workspace/path_guard.hpp"

namespace vesk {

namespace {

Result<std::string> path_parameter(const Json& params) {
    auto path = json_string_member(params, "path");
    if (!path) return fail("Missing 'path' parameter");
    return std::move(*path);
}

// The path the indexer is handed: the workspace root text as configured joined with the file's
// canonical path below the canonical root. The indexer then stores it under that relative part,
// as the whole-tree pass does, and reads a path with no link below the root left to follow.
std::string indexer_path(const std::string& workspace_root, const WorkspacePath& located) {
    if (located.relative.empty()) return filesystem_root(workspace_root);
    return join_path(workspace_root, located.relative);
}

// The path below the root text, compared component by component; the whole path when the root's
// components do not begin it.
std::string strip_workspace_root(const std::string& workspace_root, const std::string& path) {
    if (auto below = relative_path(workspace_root, path)) return *below;
    std::string whole = path;
    std::replace(whole.begin(), whole.end(), '\\', '/');
    return whole;
}

// Indexes the file at `path`, or removes its rows when the walk leaves it out; a link of the
// workspace leading out of it is never read, but the rows of the file it replaced go.
Result<SingleFileOutcome> index_or_remove(AppState& state, const std::string& path) {
    const std::string& root = state.workspace_root;
    auto located = locate_in_workspace(path, root);
    if (!located) {
        const auto link = locate_link_out_of_workspace(path, root);
        if (!link) return fail(located.error());
        Indexer indexer = create_indexer(root);
        return remove_left_out_file(indexer, *state.db, indexer_path(root, *link));
    }
    Indexer indexer = create_indexer(root);
    // Everything is read from the descriptor the guard checked: a name swapped for a link after
    // the check cannot lead the read out of the workspace.
    const auto open = [&] { return open_guarded_file(located->canonical); };
    return index_opened_file(indexer, *state.db, indexer_path(root, *located), open);
}

}  // namespace

Result<Json> handle_get_stats(AppState& state) {
    log::info(log::kTargetMcp, "handle_get_stats: called");
    GraphDB& db = *state.db;
    auto counts = get_index_counts(db);
    if (!counts) return fail(counts.error());
    const TokenStats stats = read_token_stats(db, "get_stats");
    // Counters are reported unsigned; a negative stored value wraps around.
    const auto sent = static_cast<std::uint64_t>(stats.tokens_sent);
    const auto saved = static_cast<std::uint64_t>(stats.tokens_saved);
    const auto queries = static_cast<std::uint64_t>(stats.queries_count);
    log::info(log::kTargetMcp, "handle_get_stats: returning stats - files: {}, nodes: {}, edges: {}", counts->files,
              counts->nodes, counts->edges);

    Json result = Json::object();
    result["avg_tokens_per_query"] = queries == 0 ? 0 : sent / queries;
    result["daemon_version"] = kDaemonVersion;
    result["efficiency"] = format_efficiency(sent, saved);
    result["queries_count"] = queries;
    result["tokens_saved"] = saved;
    result["tokens_sent"] = sent;
    result["total_edges"] = counts->edges;
    result["total_files"] = counts->files;
    result["total_nodes"] = counts->nodes;
    return result;
}

Result<Json> handle_index_file(AppState& state, const Json& params) {
    auto path = path_parameter(params);
    if (!path) return fail(path.error());
    auto outcome = index_or_remove(state, *path);
    if (!outcome) return fail(outcome.error());
    Json result = Json::object();
    result["path"] = std::move(*path);
    // As removeFile answers: the rows that went.
    if (outcome->removed) result["removed"] = *outcome->removed;
    result["status"] = "ok";
    return result;
}

Result<Json> handle_remove_file(AppState& state, const Json& params) {
    auto path = path_parameter(params);
    if (!path) return fail(path.error());
    const std::string relative = strip_workspace_root(state.workspace_root, *path);
    auto removed = remove_indexed_file(*state.db, relative);
    if (!removed) return fail(removed.error());
    log::info(log::kTargetMcp, "handle_remove_file: deleted {} ({} rows)", relative, *removed);

    Json result = Json::object();
    result["path"] = relative;
    result["removed"] = *removed;
    result["status"] = "ok";
    return result;
}

Result<Json> handle_force_reindex(AppState& state) {
    const std::string& root = state.workspace_root;
    GraphDB& db = *state.db;
    const IndexPasses::Turn turn = state.passes.take_for_request(
        [] { log::info(log::kTargetMcp, "handle_force_reindex: waiting for the indexing pass in progress"); });
    log::info(log::kTargetMcp, "handle_force_reindex: clearing index");
    if (auto cleared = clear_index(db); !cleared) return fail(cleared.error());
    log::info(log::kTargetMcp, "handle_force_reindex: rebuilding index for {}", root);
    Indexer indexer = create_indexer(root, state.parse_workers);
    auto stats = index_workspace(indexer, db, nullptr);
    if (!stats) return fail(stats.error());
    // Every file was indexed afresh, its references recorded with it.
    if (auto recorded = mark_references_recorded(db); !recorded) return fail(recorded.error());
    auto counts = get_index_counts(db);
    if (!counts) return fail(counts.error());
    log::info(log::kTargetMcp, "handle_force_reindex: complete - {}/{} files, {} symbols, {} nodes, {} edges",
              stats->indexed_files, stats->scanned_files, stats->symbols_extracted, counts->nodes, counts->edges);

    Json result = Json::object();
    result["indexed_files"] = stats->indexed_files;
    result["scanned_files"] = stats->scanned_files;
    result["symbols_extracted"] = stats->symbols_extracted;
    result["total_edges"] = counts->edges;
    result["total_files"] = counts->files;
    result["total_nodes"] = counts->nodes;
    return result;
}

}  // namespace vesk
