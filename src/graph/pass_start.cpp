/*
 * Records what the store held when a whole-tree pass began, so the pass can leave alone paths that
 * others wrote since. take registers a watch on RequestWrites before it reads the largest files
 * id. overtaken then checks, in turn, this process's noted writes, whether the path's current row
 * id is above that id, and whether a path the previous state held has no row now. remove_file
 * deletes a path's row only when it was not overtaken. A moved-from object has a null writes_, so
 * only the live object unwatches in its destructor.
 */
#include "graph/pass_start.hpp"

#include <utility>

#include "graph/bound_statement.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

// COALESCE turns an empty files table into 0, so any row stored later counts as newer.
constexpr std::string_view kLastFileId = "SELECT COALESCE(MAX(id), 0) FROM files";

}  // namespace

PassStart::PassStart(RequestWrites& writes, const FileHashes* previous)
    : writes_(&writes), mark_(writes.watch()), previous_(previous) {}

PassStart::PassStart(PassStart&& other) noexcept
    : writes_(std::exchange(other.writes_, nullptr)),
      mark_(other.mark_),
      last_file_id_(other.last_file_id_),
      previous_(other.previous_) {}

PassStart::~PassStart() {
    if (writes_ != nullptr) writes_->unwatch();
}

Result<PassStart> PassStart::take(GraphDB& db, const FileHashes* previous) {
    // Watching first: a request that writes before the id is read is seen by one or the other.
    PassStart start(db.request_writes(), previous);
    auto last = db.with_connection([](sqlite3* c) -> Result<std::int64_t> {
        auto select = Statement::prepare(c, kLastFileId);
        if (!select) return fail(select.error());
        return read_single_i64(*select);
    });
    if (!last) return fail(last.error());
    start.last_file_id_ = *last;
    return start;
}

Result<bool> PassStart::overtaken(StatementCache& cache, sqlite3* c, std::string_view path) const {
    if (writes_ != nullptr && writes_->written_since(path, mark_)) return true;
    auto id = select_file_id(cache, c, path);
    if (!id) return fail(id.error());
    // An existing row decides by its id alone; only a missing row falls through to the
    // previous-state check.
    if (*id) return **id > last_file_id_;
    return previous_ != nullptr && previous_->contains(std::string(path));
}

Result<std::int64_t> PassStart::remove_file(GraphDB& db, std::string_view path) const {
    return db.with_connection([&](sqlite3* c, StatementCache& cache) -> Result<std::int64_t> {
        auto newer = overtaken(cache, c, path);
        if (!newer) return fail(newer.error());
        if (*newer) return 0;
        return delete_file_row(cache, c, db.node_changes(), path);
    });
}

}  // namespace vesk
