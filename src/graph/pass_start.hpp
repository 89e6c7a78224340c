#pragma once

#include <cstdint>
#include <string_view>

#include <sqlite3.h>

#include "base/error.hpp"
#include "graph/file_queries.hpp"
#include "graph/graph_db.hpp"
#include "graph/statement.hpp"

namespace vesk {

// What the store held when a whole-tree pass began. A write of a path that came in since then,
// from a request of this process or from another process on the same store, read the file no
// earlier than the pass's walk did, while the pass may have parsed it before the write: the
// newer write stands, and the pass leaves that path alone. Watches the store's RequestWrites for
// its lifetime.
class PassStart {
public:
    // Marks the beginning of a pass whose previous state is `previous` (nullptr: none), reading
    // the largest stored file id. REQUIRES: `previous` outlives the PassStart.
    static Result<PassStart> take(GraphDB& db, const FileHashes* previous);

    PassStart(PassStart&& other) noexcept;
    PassStart& operator=(PassStart&&) = delete;
    ~PassStart();

    // Whether another writer wrote or removed `path` since the pass began: a request of this
    // process noted it, its row is newer than every row stored then (ids only grow), or a row the
    // previous state held is gone. REQUIRES: the connection lock.
    Result<bool> overtaken(StatementCache& cache, sqlite3* c, std::string_view path) const;

    // remove_file of `path`, unless it was overtaken; returns the files rows removed.
    Result<std::int64_t> remove_file(GraphDB& db, std::string_view path) const;

private:
    PassStart(RequestWrites& writes, const FileHashes* previous);

    RequestWrites* writes_;  // null once moved from
    std::uint64_t mark_ = 0;
    std::int64_t last_file_id_ = 0;
    const FileHashes* previous_;
};

}  // namespace vesk
