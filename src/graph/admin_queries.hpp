#pragma once

#include "base/error.hpp"
#include "graph/graph_db.hpp"

namespace vesk {

// Empties edges, nodes and files, in that order, under one hold of the lock; metadata (the token
// counters) is kept. Stops at the first failing DELETE; the ones run before it stay applied.
Status clear_index(GraphDB& db);

}  // namespace vesk
