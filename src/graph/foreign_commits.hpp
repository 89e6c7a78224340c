#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "graph/graph_db.hpp"

namespace vesk {

// A number that stays the same for as long as no other connection (another process's, mostly)
// commits to the store's database, and changes when one does; the store's own commits leave it
// as it is. So a reader that took it before a read can tell afterwards whether others wrote
// meanwhile, which the node change log, heard in this process only, does not tell.
Result<std::int64_t> foreign_commit_mark(GraphDB& db);

// foreign_commit_mark for a holder of the connection lock, on a kept statement.
Result<std::int64_t> read_foreign_commit_mark(StatementCache& cache, sqlite3* c);

}  // namespace vesk
