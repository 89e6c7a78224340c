#pragma once

#include "app/app_state.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace vesk {

// The `session_log` tool: stores the request, outcome and files as a history record, indexes
// the log, and returns {"path", "status": "ok", "timestamp"}.
Result<Json> handle_session_log(AppState& state, const Json& args);

// The `session_recall` tool: the recalled calls (optional `query`, `limit` default 20) as one
// Markdown string. It never fails.
Result<Json> handle_session_recall(AppState& state, const Json& args);

}  // namespace vesk
