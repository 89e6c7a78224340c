#include "graph/indexing_queries.hpp"

#include "graph/bound_statement.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

constexpr std::string_view kUpsertFile =
    "INSERT OR REPLACE INTO files (path, hash, language, last_indexed, char_count)\n"
    "             VALUES (?, ?, ?, strftime('%s', 'now'), ?)";
constexpr std::string_view kFileIdByPath = "SELECT id FROM files WHERE path = ?";
constexpr std::string_view kInsertNode =
    "INSERT INTO nodes (file_id, name, kind, line, col, scope, is_exported, signature)\n"
    "             VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kSetHash = "UPDATE files SET hash = ? WHERE path = ?";
constexpr std::string_view kAllSymbols =
    "SELECT files.path, nodes.name, nodes.kind, nodes.line\n"
    "             FROM nodes JOIN files ON nodes.file_id = files.id";

}  // namespace

Result<std::int64_t> upsert_file(GraphDB& db, std::string_view path, std::string_view hash, std::string_view language,
                                 std::int64_t char_count) {
    return db.with_connection([&](sqlite3* connection) -> Result<std::int64_t> {
        auto upsert = prepare_bound(connection, kUpsertFile, path, hash, language, char_count);
        if (!upsert) return fail(upsert.error());
        if (auto done = upsert->execute(); !done) return fail(done.error());
        auto select = prepare_bound(connection, kFileIdByPath, path);
        if (!select) return fail(select.error());
        return read_single_i64(*select);
    });
}

Status insert_node(GraphDB& db, std::int64_t file_id, const Symbol& symbol) {
    return db.with_connection([&](sqlite3* connection) -> Status {
        auto insert = prepare_bound(connection, kInsertNode, file_id, std::string_view(symbol.name),
                                    symbol_kind_word(symbol.kind),
                                    static_cast<std::int64_t>(symbol.line), static_cast<std::int64_t>(symbol.col),
                                    symbol.scope, static_cast<std::int64_t>(symbol.is_exported ? 1 : 0),
                                    symbol.signature);
        if (!insert) return fail(insert.error());
        if (auto done = insert->execute(); !done) return fail(done.error());
        return {};
    });
}

Status set_file_hash(GraphDB& db, std::string_view path, std::string_view hash) {
    return db.with_connection([&](sqlite3* connection) -> Status {
        auto update = prepare_bound(connection, kSetHash, hash, path);
        if (!update) return fail(update.error());
        if (auto done = update->execute(); !done) return fail(done.error());
        return {};
    });
}

Result<std::vector<SymbolHit>> get_all_symbols(GraphDB& db) {
    return db.with_connection([&](sqlite3* connection) -> Result<std::vector<SymbolHit>> {
        auto select = Statement::prepare(connection, kAllSymbols);
        if (!select) return fail(select.error());
        return read_all_rows(*select, read_symbol_hit);
    });
}

}  // namespace vesk
