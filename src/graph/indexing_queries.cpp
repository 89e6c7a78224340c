#include "graph/indexing_queries.hpp"

#include <algorithm>

#include "graph/bound_statement.hpp"
#include "graph/file_queries.hpp"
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
constexpr std::string_view kDependentFiles =
    "SELECT DISTINCT source_file.path, source_file.hash, source_file.language\n"
    "             FROM files target_file\n"
    "             JOIN nodes target ON target.file_id = target_file.id\n"
    "             JOIN edges ON edges.to_id = target.id\n"
    "             JOIN nodes source ON source.id = edges.from_id\n"
    "             JOIN files source_file ON source_file.id = source.file_id\n"
    "             WHERE target_file.path = ? AND source_file.id != target_file.id\n"
    "             ORDER BY source_file.path";

// A few thousand rows keep one hold of the lock to a millisecond or two.
constexpr std::size_t kNodesPerHold = 2048;

Result<std::int64_t> upsert_file_row(StatementCache& cache, sqlite3* c, std::string_view path, std::string_view hash,
                                     std::string_view language, std::int64_t char_count) {
    auto upsert = prepare_cached(cache, c, kUpsertFile, path, hash, language, char_count);
    if (!upsert) return fail(upsert.error());
    if (auto done = (*upsert)->execute(); !done) return fail(done.error());
    auto select = prepare_cached(cache, c, kFileIdByPath, path);
    if (!select) return fail(select.error());
    return read_single_i64(**select);
}

Status insert_node_row(StatementCache& cache, sqlite3* c, std::int64_t file_id, const Symbol& symbol) {
    auto insert = prepare_cached(cache, c, kInsertNode, file_id, std::string_view(symbol.name),
                                 symbol_kind_word(symbol.kind), static_cast<std::int64_t>(symbol.line),
                                 static_cast<std::int64_t>(symbol.col), symbol.scope,
                                 static_cast<std::int64_t>(symbol.is_exported ? 1 : 0), symbol.signature);
    if (!insert) return fail(insert.error());
    if (auto done = (*insert)->execute(); !done) return fail(done.error());
    return {};
}

Status set_hash_row(StatementCache& cache, sqlite3* c, std::string_view path, std::string_view hash) {
    auto update = prepare_cached(cache, c, kSetHash, hash, path);
    if (!update) return fail(update.error());
    if (auto done = (*update)->execute(); !done) return fail(done.error());
    return {};
}

Result<DependentFile> read_dependent(const Statement& row) {
    auto path = row.read_text(0);
    if (!path) return fail(path.error());
    auto hash = row.read_text(1);
    if (!hash) return fail(hash.error());
    auto language = row.read_text(2);
    if (!language) return fail(language.error());
    return DependentFile{std::move(*path), std::move(*hash), std::move(*language)};
}

// The files with edges into `path`, each marked as changed.
Result<std::vector<DependentFile>> mark_dependents(StatementCache& cache, sqlite3* c, std::string_view path) {
    auto select = prepare_cached(cache, c, kDependentFiles, path);
    if (!select) return fail(select.error());
    auto dependents = read_all_rows(**select, read_dependent);
    if (!dependents) return fail(dependents.error());
    for (const DependentFile& dependent : *dependents) {
        if (auto marked = set_hash_row(cache, c, dependent.path, ""); !marked) return fail(marked.error());
    }
    return dependents;
}

Status insert_node_rows(StatementCache& cache, sqlite3* c, std::int64_t file_id, const std::vector<Symbol>& symbols,
                        std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (auto inserted = insert_node_row(cache, c, file_id, symbols[i]); !inserted) return inserted;
    }
    return {};
}

}  // namespace

Result<std::int64_t> upsert_file(GraphDB& db, std::string_view path, std::string_view hash, std::string_view language,
                                 std::int64_t char_count) {
    return db.with_connection([&](sqlite3* c, StatementCache& cache) {
        return upsert_file_row(cache, c, path, hash, language, char_count);
    });
}

Status insert_node(GraphDB& db, std::int64_t file_id, const Symbol& symbol) {
    return db.with_connection(
        [&](sqlite3* c, StatementCache& cache) { return insert_node_row(cache, c, file_id, symbol); });
}

Status set_file_hash(GraphDB& db, std::string_view path, std::string_view hash) {
    return db.with_connection([&](sqlite3* c, StatementCache& cache) { return set_hash_row(cache, c, path, hash); });
}

Status for_each_symbol(GraphDB& db, const std::function<void(SymbolHit&&)>& take) {
    return db.with_committed_snapshot([&](sqlite3* connection) -> Status {
        auto select = Statement::prepare(connection, kAllSymbols);
        if (!select) return fail(select.error());
        return for_each_row(*select, read_symbol_hit, take);
    });
}

Result<StoredRows> store_file_rows(GraphDB& db, const FileEntry& entry, std::int64_t char_count,
                                   const std::vector<Symbol>& symbols) {
    StoredRows stored;
    std::int64_t file_id = 0;
    const std::size_t first_end = std::min(symbols.size(), kNodesPerHold);
    auto first = db.with_connection([&](sqlite3* c, StatementCache& cache) -> Status {
        auto dependents = mark_dependents(cache, c, entry.path);
        if (!dependents) return fail(dependents.error());
        stored.dependents = std::move(*dependents);
        auto id = upsert_file_row(cache, c, entry.path, "", entry.language, char_count);
        if (!id) return fail(id.error());
        file_id = *id;
        return insert_node_rows(cache, c, file_id, symbols, 0, first_end);
    });
    if (!first) return fail(first.error());
    for (std::size_t begin = first_end; begin < symbols.size(); begin += kNodesPerHold) {
        const std::size_t end = std::min(symbols.size(), begin + kNodesPerHold);
        // Between two holds another writer may have replaced the row; its nodes must not get ours.
        auto chunk = db.with_connection([&](sqlite3* c, StatementCache& cache) -> Status {
            auto current = select_file_id(cache, c, entry.path);
            if (!current) return fail(current.error());
            if (*current != file_id) {
                stored.superseded = true;
                return {};
            }
            return insert_node_rows(cache, c, file_id, symbols, begin, end);
        });
        if (!chunk) return fail(chunk.error());
        if (stored.superseded) break;
    }
    return stored;
}

}  // namespace vesk
