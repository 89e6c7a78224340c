#pragma once

#include <string_view>

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// Runs the handler that a request's method names; an unknown method fails with
// "Unknown method: {}".
Result<Json> dispatch_method(AppState& state, std::string_view method, const Json& params);

// Runs the handler that a tool name selects; an unknown name fails with "Unknown tool: {}".
Result<Json> dispatch_tool(AppState& state, std::string_view name, const Json& arguments);

}  // namespace vesk
