#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// The fixed result of `initialize`; the request's params are not looked at.
Result<Json> handle_initialize();

// The empty result of `ping`, which either side of the protocol may send to see that the other
// is still answering.
Result<Json> handle_ping();

// Selects the tool named by params.name and wraps its value as one text content.
Result<Json> handle_tools_call(AppState& state, const Json& params);

}  // namespace vesk
