#pragma once

#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/rows.hpp"

namespace vesk {

// Every node with an edge to `node_id`, once per edge, with that edge's kind; in scan order.
Result<std::vector<RelatedNode>> get_node_dependents(GraphDB& db, std::int64_t node_id);

// Every node that `node_id` has an edge to, once per edge, with that edge's kind; in scan order.
Result<std::vector<RelatedNode>> get_node_dependencies(GraphDB& db, std::int64_t node_id);

}  // namespace vesk
