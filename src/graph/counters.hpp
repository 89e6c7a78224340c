#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/rows.hpp"

namespace vesk {

// The three token counters. A counter that cannot be read (missing row, NULL, failed
// statement) reads as 0 on its own; stored text converts the way SQLite casts it ("12abc" is
// 12). Fails only on a poisoned lock.
Result<TokenStats> get_token_stats(GraphDB& db);

// Adds `tokens_sent` and `tokens_saved` to their counters and 1 to queries_count, in that
// order. A missing counter row is left missing. The first failure is returned; updates run
// before it stay applied.
Status record_tool_call(GraphDB& db, std::int64_t tokens_sent, std::int64_t tokens_saved);

// Row counts of files, nodes and edges.
Result<IndexCounts> get_index_counts(GraphDB& db);

}  // namespace vesk
