/*
 * Lists every exported node together with its file's path, ordered by path and then by name,
 * through one query run under GraphDB::with_connection. The SELECT puts the path at column 0 and
 * the node's columns from column 1 on. read_exported_symbol reads them in that same layout. A
 * failed prepare or column read returns its error.
 */
#include "graph/overview_queries.hpp"

#include <string_view>

#include "graph/row_readers.hpp"

namespace vesk {

namespace {

// The ORDER BY sorts with SQLite's default binary collation.
constexpr std::string_view kSelectExportedSymbols =
    "SELECT f.path, n.id, n.file_id, n.name, n.kind, n.line, n.col, n.scope, n.is_exported, n.signature\n"
    "             FROM nodes n\n"
    "             JOIN files f ON n.file_id = f.id\n"
    "             WHERE n.is_exported = 1\n"
    "             ORDER BY f.path, n.name";

Result<ExportedSymbol> read_exported_symbol(const Statement& row) {
    auto path = row.read_text(0);
    if (!path) return fail(path.error());
    auto node = read_node_row_from(row, 1);
    if (!node) return fail(node.error());
    return ExportedSymbol{std::move(*path), std::move(*node)};
}

}  // namespace

Result<std::vector<ExportedSymbol>> get_exported_symbols(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::vector<ExportedSymbol>> {
        auto statement = Statement::prepare(c, kSelectExportedSymbols);
        if (!statement) return fail(statement.error());
        return read_all_rows(*statement, read_exported_symbol);
    });
}

}  // namespace vesk
