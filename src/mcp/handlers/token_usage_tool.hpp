#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// `get_token_usage`: the token counters as {"average_tokens_per_query", "efficiency" (saved share
// in whole percent, truncated, e.g. "25%"), "queries_count", "timestamp" (epoch seconds),
// "total_tokens_consumed", "total_tokens_saved"}, in unsigned 64-bit arithmetic. The report is
// not accounted itself. Never fails: counters that cannot be read are logged and shown as 0.
Result<Json> handle_get_token_usage(AppState& state);

}  // namespace vesk
