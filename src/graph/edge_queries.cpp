/*
 * Reads the edges table in three ways: the neighbours of one node joined with their node rows and
 * edge kind, every edge as a bare pair of ids, and the files most connected to a given set of
 * paths. Each public function runs its statement inside db.with_connection and turns rows into
 * values with a small reader passed to read_all_rows. The per-node lookups reuse a statement from
 * the connection's cache. The whole-table read and the related-files read prepare a new statement
 * on each call; the related-files text depends on how many paths are given.
 */
#include "graph/edge_queries.hpp"

#include <string_view>

#include <fmt/format.h>

#include "graph/bound_statement.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

// Nodes at the from end of edges pointing at the given node; the tenth column is the edge's own
// kind.
constexpr std::string_view kSelectDependents =
    "SELECT n.id, n.file_id, n.name, n.kind, n.line, n.col, n.scope, n.is_exported, n.signature, e.kind\n"
    "             FROM edges e\n"
    "             JOIN nodes n ON e.from_id = n.id\n"
    "             WHERE e.to_id = ?";
// The mirror of kSelectDependents: it joins on to_id and filters on from_id.
constexpr std::string_view kSelectDependencies =
    "SELECT n.id, n.file_id, n.name, n.kind, n.line, n.col, n.scope, n.is_exported, n.signature, e.kind\n"
    "             FROM edges e\n"
    "             JOIN nodes n ON e.to_id = n.id\n"
    "             WHERE e.from_id = ?";

constexpr std::string_view kSelectAllEdges = "SELECT from_id, to_id FROM edges";
// Bound to the template's final ? by bind_related_files, after every path placeholder.
constexpr std::int64_t kRelatedFilesLimit = 10;

// Every "{}" stands for the placeholder list of the kept paths.
constexpr std::string_view kRelatedFilesTemplate =
    "SELECT path, SUM(cnt) AS total FROM (\n"
    "                 SELECT f2.path AS path, COUNT(*) AS cnt\n"
    "                 FROM edges e\n"
    "                 JOIN nodes n1 ON e.from_id = n1.id\n"
    "                 JOIN nodes n2 ON e.to_id = n2.id\n"
    "                 JOIN files f1 ON n1.file_id = f1.id\n"
    "                 JOIN files f2 ON n2.file_id = f2.id\n"
    "                 WHERE f1.path IN ({}) AND f2.path NOT IN ({})\n"
    "                 GROUP BY f2.path\n"
    "                 UNION ALL\n"
    "                 SELECT f1.path AS path, COUNT(*) AS cnt\n"
    "                 FROM edges e\n"
    "                 JOIN nodes n1 ON e.from_id = n1.id\n"
    "                 JOIN nodes n2 ON e.to_id = n2.id\n"
    "                 JOIN files f1 ON n1.file_id = f1.id\n"
    "                 JOIN files f2 ON n2.file_id = f2.id\n"
    "                 WHERE f2.path IN ({}) AND f1.path NOT IN ({})\n"
    "                 GROUP BY f1.path\n"
    "             )\n"
    "             GROUP BY path\n"
    "             ORDER BY total DESC, path ASC\n"
    "             LIMIT ?";

// Matches the four {} in kRelatedFilesTemplate; bind_related_files binds the path list this many
// times, so the two must stay in step.
constexpr int kPlaceholderGroups = 4;

// For 3 paths the list is "?,?,?", put into all four IN clauses, giving 3*4+1 = 13 parameters
// counting the LIMIT.
std::string related_files_sql(std::size_t path_count) {
    std::string placeholders;
    for (std::size_t i = 0; i < path_count; ++i) placeholders += i == 0 ? "?" : ",?";
    return fmt::format(fmt::runtime(kRelatedFilesTemplate), placeholders, placeholders, placeholders, placeholders);
}

// Parameters are 1-based and bound in text order: path i of group g takes index g*n+i+1. For n=2
// the paths fill indexes 1 to 8 and the limit takes 9. The first bind failure is returned at once.
Status bind_related_files(Statement& statement, const std::vector<std::string>& paths) {
    int index = 0;
    for (int group = 0; group < kPlaceholderGroups; ++group) {
        for (const auto& path : paths) {
            if (auto bound = statement.bind(++index, std::string_view(path)); !bound) return bound;
        }
    }
    return statement.bind(++index, kRelatedFilesLimit);
}

// Reads columns 0 and 1 of kSelectAllEdges; a failed read of either fails this row.
Result<EdgeRow> read_edge_row(const Statement& row) {
    auto from_id = row.read_i64(0);
    if (!from_id) return fail(from_id.error());
    auto to_id = row.read_i64(1);
    if (!to_id) return fail(to_id.error());
    return EdgeRow{*from_id, *to_id};
}

Result<std::vector<RelatedNode>> read_related_nodes(GraphDB& db, std::string_view sql, std::int64_t node_id) {
    // Cached: a common name asks this of thousands of nodes in one answer, and preparing the
    // statement each time cost more than running it.
    return db.with_connection([&](sqlite3* c, StatementCache& cache) -> Result<std::vector<RelatedNode>> {
        // node_id is passed along as the value for the query's single ?.
        auto statement = prepare_cached(cache, c, sql, node_id);
        if (!statement) return fail(statement.error());
        return read_all_rows(**statement, read_related_node);
    });
}

}  // namespace

Result<std::vector<RelatedNode>> get_node_dependents(GraphDB& db, std::int64_t node_id) {
    return read_related_nodes(db, kSelectDependents, node_id);
}

Result<std::vector<RelatedNode>> get_node_dependencies(GraphDB& db, std::int64_t node_id) {
    return read_related_nodes(db, kSelectDependencies, node_id);
}

// The statement has no parameters, so it is prepared and stepped directly.
Result<std::vector<EdgeRow>> get_all_edges(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::vector<EdgeRow>> {
        auto statement = Statement::prepare(c, kSelectAllEdges);
        if (!statement) return fail(statement.error());
        return read_all_rows(*statement, read_edge_row);
    });
}

Result<std::vector<RelatedFile>> get_related_files(GraphDB& db, const std::vector<std::string>& paths) {
    // The SQL text is built before with_connection, so the string work happens outside the
    // connection's hold.
    const std::string sql = related_files_sql(paths.size());
    return db.with_connection([&](sqlite3* c) -> Result<std::vector<RelatedFile>> {
        // Prepared fresh rather than cached, because the text differs with the number of paths.
        auto statement = Statement::prepare(c, sql);
        if (!statement) return fail(statement.error());
        if (auto bound = bind_related_files(*statement, paths); !bound) return fail(bound.error());
        return read_all_rows(*statement, read_related_file_row);
    });
}

// Columns follow the outer SELECT: path, then total, which is the sum of both directions' counts.
Result<RelatedFile> read_related_file_row(const Statement& row) {
    auto path = row.read_text(0);
    if (!path) return fail(path.error());
    auto edge_count = row.read_i64(1);
    if (!edge_count) return fail(edge_count.error());
    return RelatedFile{std::move(*path), *edge_count};
}

}  // namespace vesk
