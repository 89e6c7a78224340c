/*
 * Reads the whole edges table, and every node with its file's path, into vectors under one hold of
 * the store's connection lock each. A shared reader prepares the query and hands each row to a row
 * reader through read_all_rows; the row readers take columns by position, so they must match their
 * query's column order.
 */
#include "graph/impact_queries.hpp"

#include <string_view>
#include <utility>

#include "graph/row_readers.hpp"

namespace vesk {

namespace {

constexpr std::string_view kSelectAllEdges = "SELECT from_id, to_id FROM edges";
// The inner join leaves out any node whose file_id matches no files row.
constexpr std::string_view kSelectAllNodeNames =
    "SELECT nodes.id, nodes.name, files.path\n"
    "             FROM nodes JOIN files ON nodes.file_id = files.id";

Result<EdgeRow> read_edge_row(const Statement& row) {
    auto from_id = row.read_i64(0);
    if (!from_id) return fail(from_id.error());
    auto to_id = row.read_i64(1);
    if (!to_id) return fail(to_id.error());
    return EdgeRow{*from_id, *to_id};
}

Result<NodeNameRow> read_node_name_row(const Statement& row) {
    auto id = row.read_i64(0);
    if (!id) return fail(id.error());
    auto name = row.read_text(1);
    if (!name) return fail(name.error());
    auto path = row.read_text(2);
    if (!path) return fail(path.error());
    return NodeNameRow{*id, std::move(*name), std::move(*path)};
}

// Rows is the type read_all_rows gives for this reader, so prepare failures convert to the same
// result.
template <typename Reader>
auto read_whole_table(GraphDB& db, std::string_view sql, Reader read_row) {
    using Rows = decltype(read_all_rows(std::declval<Statement&>(), read_row));
    return db.with_connection([&](sqlite3* c) -> Rows {
        // Prepared afresh on each call rather than kept in the statement cache.
        auto statement = Statement::prepare(c, sql);
        if (!statement) return fail(statement.error());
        return read_all_rows(*statement, read_row);
    });
}

}  // namespace

Result<std::vector<EdgeRow>> get_all_edges(GraphDB& db) {
    return read_whole_table(db, kSelectAllEdges, read_edge_row);
}

Result<std::vector<NodeNameRow>> get_all_node_names(GraphDB& db) {
    return read_whole_table(db, kSelectAllNodeNames, read_node_name_row);
}

}  // namespace vesk
