#include "graph/edge_queries.hpp"

#include <string_view>

#include "graph/bound_statement.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

constexpr std::string_view kSelectDependents =
    "SELECT n.id, n.file_id, n.name, n.kind, n.line, n.col, n.scope, n.is_exported, n.signature, e.kind\n"
    "             FROM edges e\n"
    "             JOIN nodes n ON e.from_id = n.id\n"
    "             WHERE e.to_id = ?";
constexpr std::string_view kSelectDependencies =
    "SELECT n.id, n.file_id, n.name, n.kind, n.line, n.col, n.scope, n.is_exported, n.signature, e.kind\n"
    "             FROM edges e\n"
    "             JOIN nodes n ON e.to_id = n.id\n"
    "             WHERE e.from_id = ?";

Result<std::vector<RelatedNode>> read_related_nodes(GraphDB& db, std::string_view sql, std::int64_t node_id) {
    return db.with_connection([&](sqlite3* c) -> Result<std::vector<RelatedNode>> {
        auto statement = prepare_bound(c, sql, node_id);
        if (!statement) return fail(statement.error());
        return read_all_rows(*statement, read_related_node);
    });
}

}  // namespace

Result<std::vector<RelatedNode>> get_node_dependents(GraphDB& db, std::int64_t node_id) {
    return read_related_nodes(db, kSelectDependents, node_id);
}

Result<std::vector<RelatedNode>> get_node_dependencies(GraphDB& db, std::int64_t node_id) {
    return read_related_nodes(db, kSelectDependencies, node_id);
}

}  // namespace vesk
