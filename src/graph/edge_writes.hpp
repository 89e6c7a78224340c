#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "graph/graph_db.hpp"

namespace vesk {

// Deletes every edge whose source is a node of file `file_id`; edges into the file stay.
Status delete_file_edges(GraphDB& db, std::int64_t file_id);

// Stores the edge (from_id, to_id, kind) unless that exact row exists already, in which case
// nothing changes and no error arises. Fails when either node does not exist.
Status insert_edge(GraphDB& db, std::int64_t from_id, std::int64_t to_id, std::string_view kind);

}  // namespace vesk
