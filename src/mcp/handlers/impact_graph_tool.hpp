#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// `get_impact_graph`: the nodes that depend on the node `symbol_id`, directly or transitively up
// to `max_depth` edges (0: no limit), as {"affected_files": {path: [names]} in path order,
// "impact_count", "severity", "symbol", "symbol_id"}. The start node never counts. Reads the
// edges and node names before it takes the search engine's lock, so the two locks are never
// held together. Accounted as the bytes of the compact result / 4. Fails with "Missing
// 'symbol_id' parameter" (nothing read or recorded) or a store error (nothing recorded).
Result<Json> handle_get_impact_graph(AppState& state, const Json& arguments);

}  // namespace vesk
