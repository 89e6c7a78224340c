#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// `get_context`: up to `limit` (default 10) indexed symbols whose names contain `query` (ASCII
// case ignored, '%' and '_' keep their LIKE meaning), of kind `kind_filter` only when given, in
// store order, as {"count", "limit", "query", "results": [{"file", "kind", "line", "score",
// "symbol"}]}. Only the first 2 x limit matches are considered. Each answer is recorded in the
// session memory and accounted as 50 tokens per hit; a failure of either is logged and dropped.
// Fails with "Missing 'query' parameter" when `query` is no string, or with a store error.
Result<Json> handle_get_context(AppState& state, const Json& args);

}  // namespace vesk
