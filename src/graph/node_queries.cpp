#include "graph/node_queries.hpp"

#include <string>

#include "graph/bound_statement.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

constexpr std::string_view kSelectNodesByNameInFile =
    "SELECT id, file_id, name, kind, line, col, scope, is_exported, signature \n"
    "                 FROM nodes WHERE name = ? AND file_id = ?";
constexpr std::string_view kSelectNodesByName =
    "SELECT id, file_id, name, kind, line, col, scope, is_exported, signature \n"
    "                 FROM nodes WHERE name = ?";
constexpr std::string_view kSelectFileNodes =
    "SELECT id, file_id, name, kind, line, col, scope, is_exported, signature \n"
    "             FROM nodes WHERE file_id = ? ORDER BY line, col";
constexpr std::string_view kSearchSymbols =
    "SELECT files.path, nodes.name, nodes.kind, nodes.line\n"
    "             FROM nodes JOIN files ON nodes.file_id = files.id\n"
    "             WHERE LOWER(nodes.name) LIKE LOWER(?)\n"
    "             LIMIT ?";
constexpr std::string_view kSelectSymbolCounts = "SELECT file_id, COUNT(*) FROM nodes GROUP BY file_id";
constexpr std::string_view kSelectSymbolIndex = "SELECT name, id, file_id, is_exported FROM nodes";

Result<std::vector<NodeRow>> read_node_rows(Result<Statement> statement) {
    if (!statement) return fail(statement.error());
    return read_all_rows(*statement, read_node_row);
}

}  // namespace

Result<std::vector<NodeRow>> find_nodes_by_name(GraphDB& db, std::string_view name,
                                                std::optional<std::int64_t> file_id) {
    return db.with_connection([&](sqlite3* c) -> Result<std::vector<NodeRow>> {
        if (file_id) return read_node_rows(prepare_bound(c, kSelectNodesByNameInFile, name, *file_id));
        return read_node_rows(prepare_bound(c, kSelectNodesByName, name));
    });
}

Result<SymbolCounts> get_symbol_counts(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<SymbolCounts> {
        auto statement = Statement::prepare(c, kSelectSymbolCounts);
        if (!statement) return fail(statement.error());
        SymbolCounts counts;
        while (true) {
            auto has_row = statement->step();
            if (!has_row) return fail(has_row.error());
            if (!*has_row) return counts;
            auto file_id = statement->read_i64(0);
            if (!file_id) return fail(file_id.error());
            auto count = statement->read_i64(1);
            if (!count) return fail(count.error());
            counts.insert_or_assign(*file_id, *count);
        }
    });
}

Result<std::vector<SymbolHit>> search_symbols(GraphDB& db, std::string_view query, std::int64_t limit) {
    const std::string pattern = "%" + std::string(query) + "%";
    return db.with_connection([&](sqlite3* c) -> Result<std::vector<SymbolHit>> {
        auto statement = prepare_bound(c, kSearchSymbols, std::string_view(pattern), limit);
        if (!statement) return fail(statement.error());
        return read_all_rows(*statement, read_symbol_hit);
    });
}

Result<std::vector<NodeRow>> select_file_nodes(StatementCache& cache, sqlite3* c, std::int64_t file_id) {
    auto statement = prepare_cached(cache, c, kSelectFileNodes, file_id);
    if (!statement) return fail(statement.error());
    return read_all_rows(**statement, read_node_row);
}

Result<std::vector<NodeRow>> get_file_nodes(GraphDB& db, std::int64_t file_id) {
    return db.with_connection(
        [&](sqlite3* c, StatementCache& cache) { return select_file_nodes(cache, c, file_id); });
}

Result<SymbolIndex> get_symbol_index(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<SymbolIndex> {
        auto statement = Statement::prepare(c, kSelectSymbolIndex);
        if (!statement) return fail(statement.error());
        SymbolIndex index;
        while (true) {
            auto has_row = statement->step();
            if (!has_row) return fail(has_row.error());
            if (!*has_row) return index;
            auto name = statement->read_text(0);
            if (!name) return fail(name.error());
            auto id = statement->read_i64(1);
            if (!id) return fail(id.error());
            auto file_id = statement->read_i64(2);
            if (!file_id) return fail(file_id.error());
            auto is_exported = statement->read_bool(3);
            if (!is_exported) return fail(is_exported.error());
            index[std::move(*name)].push_back(SymbolRef{*id, *file_id, *is_exported});
        }
    });
}

}  // namespace vesk
