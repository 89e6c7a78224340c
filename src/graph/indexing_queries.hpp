#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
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

// Every stored symbol with its file's path, in the order SQLite returns them.
Result<std::vector<SymbolHit>> get_all_symbols(GraphDB& db);

}  // namespace vesk
