/*
 * Reads and deletes files rows together with what hangs off a file: its nodes and every edge
 * touching them. The public functions take the connection through db.with_connection.
 * delete_file_row, select_file_id and select_node_names expect a caller that already holds the
 * lock and receive the connection directly. Removal runs inside write_as_one, so several steps
 * commit together: unresolving incoming references, noting the names, and deleting the edges, the
 * nodes and the file row. The NodeChangeLog is told only after that commit succeeds.
 */
#include "graph/file_queries.hpp"

#include "graph/bound_statement.hpp"
#include "graph/reference_records.hpp"
#include "graph/row_readers.hpp"
#include "graph/write_unit.hpp"

namespace vesk {

namespace {

constexpr std::string_view kSelectAllFiles = "SELECT id, path, language FROM files ORDER BY path";
constexpr std::string_view kSelectFileHashes = "SELECT path, hash FROM files";
constexpr std::string_view kSelectFileId = "SELECT id FROM files WHERE path = ?";
constexpr std::string_view kSelectFilePath = "SELECT path FROM files WHERE id = ?";
constexpr std::string_view kSelectNodeIds = "SELECT id FROM nodes WHERE file_id = ?";
constexpr std::string_view kSelectNodeNames = "SELECT name FROM nodes WHERE file_id = ?";
// The OR matches edges in both directions, so edges other files hold into these nodes go too.
constexpr std::string_view kDeleteNodeEdges = "DELETE FROM edges WHERE from_id = ? OR to_id = ?";
constexpr std::string_view kDeleteFileNodes = "DELETE FROM nodes WHERE file_id = ?";
constexpr std::string_view kDeleteFile = "DELETE FROM files WHERE id = ?";
constexpr std::string_view kSelectCharCounts = "SELECT id, char_count FROM files";
constexpr std::string_view kSelectTotalCharCount = "SELECT COALESCE(SUM(char_count), 0) FROM files";

// Row reader for single-column id queries.
Result<std::int64_t> read_id(const Statement& row) { return row.read_i64(0); }

// Any failure of the lookup means there is nothing to remove.
std::optional<std::int64_t> look_up_file_id(sqlite3* c, std::string_view path) {
    auto statement = prepare_bound(c, kSelectFileId, path);
    if (!statement) return std::nullopt;
    // A failed read also yields nullopt, so delete_file_row returns 0 without opening a write.
    auto id = read_single_i64(*statement);
    if (!id) return std::nullopt;
    return *id;
}

// The returned value is execute's result; for kDeleteFile, delete_file_row takes it as the number
// of files rows deleted.
Result<std::int64_t> execute_bound(sqlite3* c, std::string_view sql, std::int64_t id) {
    auto statement = prepare_bound(c, sql, id);
    if (!statement) return fail(statement.error());
    return statement->execute();
}

// All node ids are read before any deletion, then one delete runs per node with the id bound
// twice, for from_id and to_id. A file with 3 nodes runs 3 deletes. This has to run while the
// nodes still exist, since the ids are selected by file_id.
Status delete_node_edges(sqlite3* c, std::int64_t file_id) {
    auto statement = prepare_bound(c, kSelectNodeIds, file_id);
    if (!statement) return fail(statement.error());
    auto node_ids = read_all_rows(*statement, read_id);
    if (!node_ids) return fail(node_ids.error());
    for (const std::int64_t node_id : *node_ids) {
        auto deleted = prepare_bound(c, kDeleteNodeEdges, node_id, node_id);
        if (!deleted) return fail(deleted.error());
        if (auto done = deleted->execute(); !done) return fail(done.error());
    }
    return {};
}

Result<std::string> read_name(const Statement& row) { return row.read_text(0); }

}  // namespace

// Prepared fresh on each call; the caller must hold the connection lock.
Result<std::vector<std::string>> select_node_names(sqlite3* c, std::int64_t file_id) {
    auto statement = prepare_bound(c, kSelectNodeNames, file_id);
    if (!statement) return fail(statement.error());
    return read_all_rows(*statement, read_name);
}

Result<std::vector<FileRow>> get_all_files(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::vector<FileRow>> {
        auto statement = Statement::prepare(c, kSelectAllFiles);
        if (!statement) return fail(statement.error());
        return read_all_rows(*statement, read_file_row);
    });
}

Result<std::int64_t> delete_file_row(StatementCache& cache, sqlite3* c, NodeChangeLog& changes,
                                     std::string_view path) {
    const auto file_id = look_up_file_id(c, path);
    // An unknown path writes nothing and records no change.
    if (!file_id) return 0;
    // Collects the removed file id, plus the node names when someone listens; it is recorded only
    // after the write commits, so a failed removal is never reported.
    NodeChange heard;
    heard.removed_file = *file_id;
    std::int64_t deleted = 0;
    // As one: a kill part-way must not leave the row, its hash complete, without its nodes, nor
    // the callers' references both as edges and as unresolved.
    auto removed = write_as_one(c, [&]() -> Status {
        // The references into the file's nodes keep their names, to be resolved again (see
        // resolve_stale_names) once the file is gone.
        if (auto kept = unresolve_references_into(cache, c, *file_id); !kept) return kept;
        // Names are noted before the nodes are deleted, while they can still be read.
        if (auto noted = note_changing_names(cache, c, *file_id, nullptr); !noted) return noted;
        // Names are read only when the log has a listener, and before the nodes are deleted.
        if (changes.listened()) {
            auto names = select_node_names(c, *file_id);
            if (!names) return fail(names.error());
            heard.removed_names = std::move(*names);
        }
        // Edges go first, then the nodes, then the file row; delete_node_edges finds the node ids
        // by file_id, so it must run before kDeleteFileNodes.
        if (auto done = delete_node_edges(c, *file_id); !done) return done;
        if (auto done = execute_bound(c, kDeleteFileNodes, *file_id); !done) return fail(done.error());
        auto rows = execute_bound(c, kDeleteFile, *file_id);
        if (!rows) return fail(rows.error());
        deleted = *rows;
        return {};
    });
    if (!removed) return fail(removed.error());
    // Runs only after write_as_one succeeded.
    changes.record(std::move(heard));
    return deleted;
}

Result<std::int64_t> remove_file(GraphDB& db, std::string_view path) {
    // Passes the GraphDB's own change log, so listeners hear of the removal.
    return db.with_connection(
        [&](sqlite3* c, StatementCache& cache) { return delete_file_row(cache, c, db.node_changes(), path); });
}

Result<FileHashes> get_file_hashes(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<FileHashes> {
        auto statement = Statement::prepare(c, kSelectFileHashes);
        if (!statement) return fail(statement.error());
        FileHashes hashes;
        // A row that cannot be read only costs a re-index of that file, so it is skipped.
        while (statement->step().value_or(false)) {
            auto path = statement->read_text(0);
            auto hash = statement->read_text(1);
            // insert_or_assign: a repeated path keeps the later row's hash.
            if (path && hash) hashes.insert_or_assign(std::move(*path), std::move(*hash));
        }
        return hashes;
    });
}

// Unlike look_up_file_id, this one passes errors through instead of turning them into nullopt.
Result<std::optional<std::int64_t>> select_file_id(StatementCache& cache, sqlite3* c, std::string_view path) {
    auto statement = prepare_cached(cache, c, kSelectFileId, path);
    if (!statement) return fail(statement.error());
    auto has_row = (*statement)->step();
    if (!has_row) return fail(has_row.error());
    // No row gives an empty optional, which is kept distinct from a failure.
    if (!*has_row) return std::optional<std::int64_t>();
    auto id = (*statement)->read_i64(0);
    if (!id) return fail(id.error());
    return std::optional<std::int64_t>(*id);
}

Result<std::optional<std::int64_t>> get_file_id(GraphDB& db, std::string_view path) {
    return db.with_connection(
        [&](sqlite3* c, StatementCache& cache) { return select_file_id(cache, c, path); });
}

Result<std::string> get_file_path(GraphDB& db, std::int64_t file_id) {
    return db.with_connection([&](sqlite3* c) -> Result<std::string> {
        auto statement = prepare_bound(c, kSelectFilePath, file_id);
        if (!statement) return fail(statement.error());
        // The path is read only once step_to_row has confirmed that a row is there.
        if (auto row = step_to_row(*statement); !row) return fail(row.error());
        return statement->read_text(0);
    });
}

Result<CharCounts> get_char_counts(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<CharCounts> {
        auto statement = Statement::prepare(c, kSelectCharCounts);
        if (!statement) return fail(statement.error());
        return read_id_counts(*statement);
    });
}

Result<std::int64_t> get_total_char_count(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::int64_t> {
        // COALESCE makes an empty table read as 0 instead of NULL, so read_single_i64 always sees
        // an integer row.
        auto statement = Statement::prepare(c, kSelectTotalCharCount);
        if (!statement) return fail(statement.error());
        return read_single_i64(*statement);
    });
}

}  // namespace vesk
