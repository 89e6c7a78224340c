#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"

namespace vesk {

// One edges row, reduced to its two ends.
struct EdgeRow {
    std::int64_t from_id = 0;
    std::int64_t to_id = 0;
    bool operator==(const EdgeRow&) const = default;
};

// One node with the path of its file.
struct NodeNameRow {
    std::int64_t id = 0;
    std::string name;
    std::string path;
    bool operator==(const NodeNameRow&) const = default;
};

// Every edges row, in the table's scan order. The first step or column failure fails the whole
// read; no partial list is returned.
Result<std::vector<EdgeRow>> get_all_edges(GraphDB& db);

// Every node whose file is stored, in the join's scan order. Fails like get_all_edges.
Result<std::vector<NodeNameRow>> get_all_node_names(GraphDB& db);

}  // namespace vesk
