#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// The fixed result of `initialize`; the request's params are not looked at.
Result<Json> handle_initialize();

// Selects the tool named by params.name and wraps its value as one text content.
Result<Json> handle_tools_call(AppState& state, const Json& params);

}  // namespace vesk
