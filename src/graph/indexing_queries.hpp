#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/pass_start.hpp"
#include "graph/rows.hpp"
#include "graph/symbol.hpp"

namespace vesk {

// Stores (or replaces, with a new id) the files row of `path` stamped with the current time;
// returns its id. Replacing cascades to the old row's nodes and every edge touching them.
Result<std::int64_t> upsert_file(GraphDB& db, std::string_view path, std::string_view hash, std::string_view language,
                                 std::int64_t char_count);

// Stores one symbol as a nodes row of file `file_id`.
Status insert_node(GraphDB& db, std::int64_t file_id, const Symbol& symbol);

// Sets the stored content hash of `path`.
Status set_file_hash(GraphDB& db, std::string_view path, std::string_view hash);

// Sets the stored content hash of the row `file_id`; a row replaced since keeps its own.
Status set_row_hash(GraphDB& db, std::int64_t file_id, std::string_view hash);

// When the row of `path` is complete (its hash set) with `hash` and `language`, stores the time as
// the time it was last indexed and returns true: its rows and edges stand as they are.
Result<bool> refresh_complete_file(GraphDB& db, std::string_view path, std::string_view hash,
                                   std::string_view language);

// set_file_hash for a holder of the connection lock, on a kept statement.
Status update_file_hash(StatementCache& cache, sqlite3* c, std::string_view path, std::string_view hash);

// Hands `take` every stored symbol with its file's path, one row at a time, in the order SQLite
// returns them, so that a large index is never held whole as rows. Reads what is committed,
// without holding the connection lock (see GraphDB::with_committed_snapshot). A row that cannot
// be read is handed to `skip` with the reason, naming its file when that much can be read, and
// the walk goes on; without `skip` it ends the call with that error. The first failing step ends
// the call with its error. The rows taken until then stay taken.
Status for_each_symbol(GraphDB& db, const std::function<void(SymbolHit&&)>& take,
                       const std::function<void(const Error&)>& skip = {});

// What store_file_rows did.
struct StoredRows {
    // Another writer replaced the row while the nodes were being stored, or wrote the path
    // before the pass came to it (file_id 0: nothing stored); its version stands.
    bool superseded = false;
    std::int64_t file_id = 0;  // the row stored
};

// Stores the files row of `entry` with an empty hash, then one nodes row per symbol, in chunks
// that each hold the lock briefly. The real hash is set with set_file_hash once the file's rows and
// edges are in, so an interrupted store reads as changed. The first failure is returned, with
// the rows stored before it left in place. For a pass (`start` given), a path overtaken since
// the pass began is left as it is: nothing is stored, and the result is superseded with no row.
Result<StoredRows> store_file_rows(GraphDB& db, const FileEntry& entry, std::int64_t char_count,
                                   const std::vector<Symbol>& symbols, const PassStart* start = nullptr);

}  // namespace vesk
