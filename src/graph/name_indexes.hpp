#pragma once

#include "base/error.hpp"
#include "graph/graph_db.hpp"

namespace vesk {

// The indexes by name of nodes and of unresolved references. Kept in order through every
// insert, an index by name costs a write of most of its pages at each commit of a pass that
// stores a large tree; built once after, it costs a sort. A pass that stores the first rows of
// its table drops the index first and builds it once they are in. Until then a look-up by name
// reads the whole table; a process that ends in between has the index built again when the
// store is next opened.
enum class NameIndex { nodes, unresolved_references };

// Creates both indexes where missing. REQUIRES: the connection lock.
Status create_name_indexes(sqlite3* c);

// Drops the index when its table holds no row, and says whether it did: the caller then builds
// it again with build_name_index once it has stored the table's rows.
Result<bool> defer_name_index(GraphDB& db, NameIndex index);
Status build_name_index(GraphDB& db, NameIndex index);

}  // namespace vesk
