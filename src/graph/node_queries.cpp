/*
 * Reads nodes from the graph store's SQLite tables: lookups by exact name or by file, a
 * case-insensitive substring search, per-file node counts, a name-keyed index of node references,
 * the exported symbols and every node's name with its path. Most public functions prepare a
 * statement inside GraphDB::with_connection and read all of its rows. select_file_nodes and
 * select_symbols_named instead take a caller's connection and StatementCache and run on a kept
 * statement. The row readers in the anonymous namespaces map query columns onto result structs,
 * and a failed column read returns its error.
 */
#include "graph/node_queries.hpp"

#include <cstddef>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "graph/bound_statement.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

// Binds name, then file_id; the nine columns are in the order read_node_row expects.
constexpr std::string_view kSelectNodesByNameInFile =
    "SELECT id, file_id, name, kind, line, col, scope, is_exported, signature \n"
    "                 FROM nodes WHERE name = ? AND file_id = ?";
constexpr std::string_view kSelectNodesByName =
    "SELECT id, file_id, name, kind, line, col, scope, is_exported, signature \n"
    "                 FROM nodes WHERE name = ?";
// The ORDER BY is what gives get_file_nodes its line-then-column order.
constexpr std::string_view kSelectFileNodes =
    "SELECT id, file_id, name, kind, line, col, scope, is_exported, signature \n"
    "             FROM nodes WHERE file_id = ? ORDER BY line, col";
// Binds the pattern, then the limit. LOWER on both sides makes the match case-insensitive, and
// SQLite's built-in LOWER folds only ASCII letters. SQLite treats a negative LIMIT as no limit.
constexpr std::string_view kSearchSymbols =
    "SELECT files.path, nodes.name, nodes.kind, nodes.line\n"
    "             FROM nodes JOIN files ON nodes.file_id = files.id\n"
    "             WHERE LOWER(nodes.name) LIKE LOWER(?)\n"
    "             LIMIT ?";
// GROUP BY yields no row for a file without nodes, so such files are absent from SymbolCounts.
constexpr std::string_view kSelectSymbolCounts = "SELECT file_id, COUNT(*) FROM nodes GROUP BY file_id";
// No WHERE clause, so every node is read. The name comes first and the three columns
// read_symbol_ref_from reads start at column 1.
constexpr std::string_view kSelectSymbolIndex = "SELECT name, id, file_id, is_exported FROM nodes";
// The same three columns as the index query, here starting at column 0.
constexpr std::string_view kSelectSymbolsNamed = "SELECT id, file_id, is_exported FROM nodes WHERE name = ?";

// The path is at column 0 and the node's columns start at 1. The ORDER BY uses SQLite's default
// binary collation, so paths and names sort by byte.
constexpr std::string_view kSelectExportedSymbols =
    "SELECT f.path, n.id, n.file_id, n.name, n.kind, n.line, n.col, n.scope, n.is_exported, n.signature\n"
    "             FROM nodes n\n"
    "             JOIN files f ON n.file_id = f.id\n"
    "             WHERE n.is_exported = 1\n"
    "             ORDER BY f.path, n.name";
// The inner join drops any node whose file_id has no files row.
constexpr std::string_view kSelectAllNodeNames =
    "SELECT nodes.id, nodes.name, files.path\n"
    "             FROM nodes JOIN files ON nodes.file_id = files.id";

// Reads the path first, then the node through read_node_row_from at offset 1, matching the SELECT
// layout.
Result<ExportedSymbol> read_exported_symbol(const Statement& row) {
    auto path = row.read_text(0);
    if (!path) return fail(path.error());
    auto node = read_node_row_from(row, 1);
    if (!node) return fail(node.error());
    return ExportedSymbol{std::move(*path), std::move(*node)};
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

// Takes the prepare result as it is, so a failed prepare or bind reaches the caller as this call's
// error.
Result<std::vector<NodeRow>> read_node_rows(Result<Statement> statement) {
    if (!statement) return fail(statement.error());
    return read_all_rows(*statement, read_node_row);
}

}  // namespace

Result<std::vector<NodeRow>> find_nodes_by_name(GraphDB& db, std::string_view name,
                                                std::optional<std::int64_t> file_id) {
    return db.with_connection([&](sqlite3* c) -> Result<std::vector<NodeRow>> {
        // A given file_id selects the two-placeholder statement; otherwise only the name is bound.
        if (file_id) return read_node_rows(prepare_bound(c, kSelectNodesByNameInFile, name, *file_id));
        return read_node_rows(prepare_bound(c, kSelectNodesByName, name));
    });
}

Result<SymbolCounts> get_symbol_counts(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<SymbolCounts> {
        auto statement = Statement::prepare(c, kSelectSymbolCounts);
        if (!statement) return fail(statement.error());
        return read_id_counts(*statement);
    });
}

Result<std::vector<SymbolHit>> search_symbols(GraphDB& db, std::string_view query, std::int64_t limit) {
    // The two added '%' make the pattern two bytes longer than the query: "foo" becomes "%foo%", 5
    // bytes.
    const std::string pattern = fmt::format("%{}%", query);
    return db.with_connection([&](sqlite3* c) -> Result<std::vector<SymbolHit>> {
        // SQLite refuses a longer pattern with a message that says nothing of the query.
        const auto longest_pattern = static_cast<std::size_t>(sqlite3_limit(c, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
        // Passing -1 to sqlite3_limit reads the limit without changing it. For example, with a
        // limit of 10, a 9-byte query makes an 11-byte pattern and fails, and the message reports
        // the allowed 10 - 2 = 8 bytes.
        if (pattern.size() > longest_pattern) {
            return fail("Query too long: {} bytes, the symbol search takes at most {} bytes", query.size(),
                        longest_pattern - (pattern.size() - query.size()));
        }
        // The pattern is bound rather than spliced into the SQL, so '%' and '_' inside the query
        // keep their LIKE meaning.
        auto statement = prepare_bound(c, kSearchSymbols, std::string_view(pattern), limit);
        if (!statement) return fail(statement.error());
        return read_all_rows(*statement, read_symbol_hit);
    });
}

// prepare_cached binds file_id on the cache's kept statement, and its result is dereferenced twice
// to reach the Statement.
Result<std::vector<NodeRow>> select_file_nodes(StatementCache& cache, sqlite3* c, std::int64_t file_id) {
    auto statement = prepare_cached(cache, c, kSelectFileNodes, file_id);
    if (!statement) return fail(statement.error());
    return read_all_rows(**statement, read_node_row);
}

Result<std::vector<NodeRow>> get_file_nodes(GraphDB& db, std::int64_t file_id) {
    // This form of with_connection also hands over the StatementCache that select_file_nodes
    // needs.
    return db.with_connection(
        [&](sqlite3* c, StatementCache& cache) { return select_file_nodes(cache, c, file_id); });
}

namespace {

// Columns id, file_id, is_exported from `first_column` on.
Result<SymbolRef> read_symbol_ref_from(const Statement& row, int first_column) {
    // is_exported goes through read_bool, so an unreadable value fails the row instead of
    // defaulting.
    auto id = row.read_i64(first_column);
    if (!id) return fail(id.error());
    auto file_id = row.read_i64(first_column + 1);
    if (!file_id) return fail(file_id.error());
    auto is_exported = row.read_bool(first_column + 2);
    if (!is_exported) return fail(is_exported.error());
    return SymbolRef{*id, *file_id, *is_exported};
}

// Steps by hand instead of using read_all_rows because each row is folded into a map keyed by
// name.
Result<SymbolIndex> read_symbol_index(sqlite3* c) {
    auto statement = Statement::prepare(c, kSelectSymbolIndex);
    if (!statement) return fail(statement.error());
    SymbolIndex index;
    while (true) {
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        // A false step means no more rows; an empty nodes table yields an empty index.
        if (!*has_row) return index;
        auto name = statement->read_text(0);
        if (!name) return fail(name.error());
        auto symbol = read_symbol_ref_from(*statement, 1);
        if (!symbol) return fail(symbol.error());
        // operator[] starts an empty list the first time a name appears. Nodes sharing a name are
        // appended in scan order.
        index[std::move(*name)].push_back(*symbol);
    }
}

}  // namespace

Result<SymbolIndex> get_symbol_index(GraphDB& db) { return db.with_connection(read_symbol_index); }

Result<std::vector<SymbolRef>> select_symbols_named(StatementCache& cache, sqlite3* c, std::string_view name) {
    auto statement = prepare_cached(cache, c, kSelectSymbolsNamed, name);
    if (!statement) return fail(statement.error());
    // Reads the three columns from 0, since this query has no leading name column.
    return read_all_rows(**statement, [](const Statement& row) { return read_symbol_ref_from(row, 0); });
}

// Same reader as get_symbol_index, run through with_committed_snapshot instead of with_connection.
Result<SymbolIndex> get_committed_symbol_index(GraphDB& db) { return db.with_committed_snapshot(read_symbol_index); }

Result<std::vector<ExportedSymbol>> get_exported_symbols(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::vector<ExportedSymbol>> {
        auto statement = Statement::prepare(c, kSelectExportedSymbols);
        if (!statement) return fail(statement.error());
        // A prepare failure or any failed row fails the whole call.
        return read_all_rows(*statement, read_exported_symbol);
    });
}

// Rows come back in the join's scan order; the query sets no ordering.
Result<std::vector<NodeNameRow>> get_all_node_names(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::vector<NodeNameRow>> {
        auto statement = Statement::prepare(c, kSelectAllNodeNames);
        if (!statement) return fail(statement.error());
        return read_all_rows(*statement, read_node_name_row);
    });
}

}  // namespace vesk
