#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/rows.hpp"
#include "graph/statement.hpp"

namespace vesk {

// One edges row, reduced to its two ends.
struct EdgeRow {
    std::int64_t from_id = 0;
    std::int64_t to_id = 0;
    bool operator==(const EdgeRow&) const = default;
};

// One file outside a set of files, with the number of edges between it and the set.
struct RelatedFile {
    std::string path;
    std::int64_t edge_count = 0;
    bool operator==(const RelatedFile&) const = default;
};

// Every node with an edge to `node_id`, once per edge, with that edge's kind; in scan order.
Result<std::vector<RelatedNode>> get_node_dependents(GraphDB& db, std::int64_t node_id);

// Every node that `node_id` has an edge to, once per edge, with that edge's kind; in scan order.
Result<std::vector<RelatedNode>> get_node_dependencies(GraphDB& db, std::int64_t node_id);

// Every edges row, in the table's scan order. The first step or column failure fails the whole
// read; no partial list is returned.
Result<std::vector<EdgeRow>> get_all_edges(GraphDB& db);

// At most 10 files outside `paths`, ranked by the edges from `paths` into them plus the edges
// from them into `paths`, most first, ties by path ascending.
Result<std::vector<RelatedFile>> get_related_files(GraphDB& db, const std::vector<std::string>& paths);

// Columns: path (text), edge count (64-bit integer).
Result<RelatedFile> read_related_file_row(const Statement& row);

}  // namespace vesk
