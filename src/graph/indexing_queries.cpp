#include "graph/indexing_queries.hpp"

#include <algorithm>

#include "graph/bound_statement.hpp"
#include "graph/file_queries.hpp"
#include "graph/reference_records.hpp"
#include "graph/row_readers.hpp"
#include "graph/write_unit.hpp"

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
constexpr std::string_view kSetRowHash = "UPDATE files SET hash = ? WHERE id = ?";
constexpr std::string_view kRefreshCompleteFile =
    "UPDATE files SET last_indexed = strftime('%s', 'now')\n"
    "             WHERE path = ?1 AND hash = ?2 AND hash != '' AND language = ?3";
constexpr std::string_view kAllSymbols =
    "SELECT files.path, nodes.name, nodes.kind, nodes.line\n"
    "             FROM nodes JOIN files ON nodes.file_id = files.id";
constexpr std::string_view kSelectNodeOutline = "SELECT id, name, is_exported FROM nodes WHERE file_id = ? ORDER BY id";
// No path of a tree holds a NUL: the row set aside cannot meet a stored one.
constexpr std::string_view kSetAsidePath = "UPDATE files SET path = char(0) || path WHERE id = ?";
constexpr std::string_view kMoveNode =
    "UPDATE nodes SET file_id = ?, kind = ?, line = ?, col = ?, scope = ?, signature = ? WHERE id = ?";
constexpr std::string_view kDeleteFileRow = "DELETE FROM files WHERE id = ?";
constexpr std::string_view kDeleteOutgoingEdges =
    "DELETE FROM edges WHERE from_id IN (SELECT id FROM nodes WHERE file_id = ?)";
constexpr std::string_view kDeleteOutgoingUnresolved =
    "DELETE FROM unresolved_refs WHERE from_id IN (SELECT id FROM nodes WHERE file_id = ?)";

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

// Notes each node stored in `heard` when it is given.
Status insert_node_rows(StatementCache& cache, sqlite3* c, std::int64_t file_id, const std::vector<Symbol>& symbols,
                        std::size_t begin, std::size_t end, NodeChange* heard) {
    for (std::size_t i = begin; i < end; ++i) {
        if (auto inserted = insert_node_row(cache, c, file_id, symbols[i]); !inserted) return inserted;
        if (heard != nullptr) {
            heard->added.emplace_back(symbols[i].name,
                                      SymbolRef{sqlite3_last_insert_rowid(c), file_id, symbols[i].is_exported});
        }
    }
    return {};
}

// For a listener, the file row about to be replaced and the names of its nodes.
Status note_replaced_row(StatementCache& cache, sqlite3* c, std::string_view path, NodeChange& heard) {
    auto id = select_file_id(cache, c, path);
    if (!id) return fail(id.error());
    if (!*id) return {};
    heard.removed_file = **id;
    auto names = select_node_names(c, **id);
    if (!names) return fail(names.error());
    heard.removed_names = std::move(*names);
    return {};
}

struct OutlineNode {
    std::int64_t id = 0;
    std::string name;
    bool is_exported = false;
};

Result<std::vector<OutlineNode>> select_node_outline(StatementCache& cache, sqlite3* c, std::int64_t file_id) {
    auto select = prepare_cached(cache, c, kSelectNodeOutline, file_id);
    if (!select) return fail(select.error());
    return read_all_rows(**select, [](const Statement& row) -> Result<OutlineNode> {
        auto id = row.read_i64(0);
        if (!id) return fail(id.error());
        auto name = row.read_text(1);
        if (!name) return fail(name.error());
        return OutlineNode{*id, std::move(*name), row.read_bool(2).value_or(false)};
    });
}

// The nodes that `symbols`, from the first on, can each take the place of: one of the same name
// and export flag, after the one its predecessor took. The symbols that follow the last of them
// come after every kept node, as in a file stored afresh.
std::vector<std::int64_t> kept_node_ids(const std::vector<OutlineNode>& nodes, const std::vector<Symbol>& symbols) {
    std::vector<std::int64_t> kept;
    auto next = nodes.begin();
    for (const Symbol& symbol : symbols) {
        next = std::find_if(next, nodes.end(), [&](const OutlineNode& node) {
            return node.name == symbol.name && node.is_exported == symbol.is_exported;
        });
        if (next == nodes.end()) break;
        kept.push_back(next->id);
        ++next;
    }
    return kept;
}

Status move_node_row(StatementCache& cache, sqlite3* c, std::int64_t node_id, std::int64_t file_id,
                     const Symbol& symbol) {
    return execute_cached(cache, c, kMoveNode, file_id, symbol_kind_word(symbol.kind),
                          static_cast<std::int64_t>(symbol.line), static_cast<std::int64_t>(symbol.col), symbol.scope,
                          symbol.signature, node_id);
}

// Stores the new files row over the old one's nodes: each node that a symbol can take the place
// of (see kept_node_ids) keeps its id, moved to the new row, and every edge into it stays, since
// the name stands for the same node for every reference as before; the other nodes go, the other
// files' edges into them kept by name (see unresolve_references_into), and the remaining symbols
// are stored as new nodes. The old row steps aside for the new one and goes once only the nodes
// that go are left to it. The nodes' own edges go: their file's references are resolved afresh.
// Returns the new row's id.
Result<std::int64_t> store_over_old_nodes(StatementCache& cache, sqlite3* c, const FileEntry& entry,
                                          std::int64_t char_count, const std::vector<Symbol>& symbols,
                                          std::int64_t old_id, NodeChange* heard) {
    auto nodes = select_node_outline(cache, c, old_id);
    if (!nodes) return fail(nodes.error());
    const std::vector<std::int64_t> kept = kept_node_ids(*nodes, symbols);
    std::int64_t file_id = 0;
    auto moved = write_as_one(c, [&]() -> Status {
        for (const std::string_view sql : {kDeleteOutgoingEdges, kDeleteOutgoingUnresolved}) {
            if (auto done = execute_cached(cache, c, sql, old_id); !done) return done;
        }
        if (auto aside = execute_cached(cache, c, kSetAsidePath, old_id); !aside) return aside;
        auto id = upsert_file_row(cache, c, entry.path, "", entry.language, char_count);
        if (!id) return fail(id.error());
        file_id = *id;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (auto done = move_node_row(cache, c, kept[i], file_id, symbols[i]); !done) return done;
            if (heard == nullptr) continue;
            heard->added.emplace_back(symbols[i].name, SymbolRef{kept[i], file_id, symbols[i].is_exported});
        }
        if (auto unresolved = unresolve_references_into(cache, c, old_id); !unresolved) return unresolved;
        if (auto done = execute_cached(cache, c, kDeleteFileRow, old_id); !done) return done;
        return insert_node_rows(cache, c, file_id, symbols, kept.size(), symbols.size(), heard);
    });
    if (!moved) return fail(moved.error());
    return file_id;
}

void record_heard(NodeChangeLog& log, NodeChange heard) {
    if (heard.removed_file != 0 || !heard.added.empty()) log.record(std::move(heard));
}

}  // namespace

Status update_file_hash(StatementCache& cache, sqlite3* c, std::string_view path, std::string_view hash) {
    auto update = prepare_cached(cache, c, kSetHash, hash, path);
    if (!update) return fail(update.error());
    if (auto done = (*update)->execute(); !done) return fail(done.error());
    return {};
}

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
    return db.with_connection([&](sqlite3* c, StatementCache& cache) { return update_file_hash(cache, c, path, hash); });
}

Status set_row_hash(GraphDB& db, std::int64_t file_id, std::string_view hash) {
    return db.with_connection([&](sqlite3* c, StatementCache& cache) -> Status {
        auto update = prepare_cached(cache, c, kSetRowHash, hash, file_id);
        if (!update) return fail(update.error());
        if (auto done = (*update)->execute(); !done) return fail(done.error());
        return {};
    });
}

Result<bool> refresh_complete_file(GraphDB& db, std::string_view path, std::string_view hash,
                                   std::string_view language) {
    return db.with_connection([&](sqlite3* c, StatementCache& cache) -> Result<bool> {
        auto update = prepare_cached(cache, c, kRefreshCompleteFile, path, hash, language);
        if (!update) return fail(update.error());
        auto changed = (*update)->execute();
        if (!changed) return fail(changed.error());
        return *changed > 0;
    });
}

Status for_each_symbol(GraphDB& db, const std::function<void(SymbolHit&&)>& take,
                       const std::function<void(const Error&)>& skip) {
    return db.with_committed_snapshot([&](sqlite3* connection) -> Status {
        auto select = Statement::prepare(connection, kAllSymbols);
        if (!select) return fail(select.error());
        while (true) {
            auto has_row = select->step();
            if (!has_row) return fail(has_row.error());
            if (!*has_row) return {};
            auto row = read_symbol_hit(*select);
            if (row) {
                take(std::move(*row));
                continue;
            }
            if (!skip) return fail(row.error());
            auto path = select->read_text(0);
            skip(path ? Error(fmt::format("A symbol of {}: {}", *path, row.error().message()))
                      : row.error());
        }
    });
}

Result<StoredRows> store_file_rows(GraphDB& db, const FileEntry& entry, std::int64_t char_count,
                                   const std::vector<Symbol>& symbols, const PassStart* start) {
    StoredRows stored;
    std::int64_t file_id = 0;
    const std::size_t first_end = std::min(symbols.size(), kNodesPerHold);
    // A listener is told what each hold did, failed or not: the rows stored before a failure stay.
    auto first = db.with_connection([&](sqlite3* c, StatementCache& cache) -> Status {
        if (start != nullptr) {
            auto newer = start->overtaken(cache, c, entry.path);
            if (!newer) return fail(newer.error());
            stored.superseded = *newer;
            if (stored.superseded) return {};
        }
        NodeChangeLog& log = db.node_changes();
        NodeChange heard;
        if (log.listened()) {
            if (auto noted = note_replaced_row(cache, c, entry.path, heard); !noted) return noted;
        }
        auto old_id = select_file_id(cache, c, entry.path);
        if (!old_id) return fail(old_id.error());
        if (auto noted = note_changing_names(cache, c, old_id->value_or(0), &symbols); !noted) return noted;
        if (*old_id && symbols.size() <= kNodesPerHold) {
            auto kept = store_over_old_nodes(cache, c, entry, char_count, symbols, **old_id,
                                             log.listened() ? &heard : nullptr);
            if (!kept) return fail(kept.error());
            file_id = *kept;
            record_heard(log, std::move(heard));
            return {};
        }
        // The other files' edges into the old nodes go with them: kept by name, they find the new
        // nodes when their names are resolved again, with no file of theirs read.
        if (*old_id) {
            if (auto kept = unresolve_references_into(cache, c, **old_id); !kept) return kept;
        }
        auto id = upsert_file_row(cache, c, entry.path, "", entry.language, char_count);
        if (!id) return fail(id.error());
        file_id = *id;
        auto inserted = insert_node_rows(cache, c, file_id, symbols, 0, first_end, log.listened() ? &heard : nullptr);
        record_heard(log, std::move(heard));
        return inserted;
    });
    if (!first) return fail(first.error());
    if (stored.superseded) return stored;
    stored.file_id = file_id;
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
            NodeChangeLog& log = db.node_changes();
            NodeChange heard;
            auto inserted = insert_node_rows(cache, c, file_id, symbols, begin, end, log.listened() ? &heard : nullptr);
            record_heard(log, std::move(heard));
            return inserted;
        });
        if (!chunk) return fail(chunk.error());
        if (stored.superseded) break;
    }
    return stored;
}

}  // namespace vesk
