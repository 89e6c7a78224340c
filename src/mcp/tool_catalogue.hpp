#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// The constant `tools/list` result: {"tools": [...]} with the twelve listed tools in their fixed
// order, each with its name, description and input schema. get_token_usage is callable but
// deliberately not listed. The schemas are advisory; handlers check their own arguments.
Json tool_catalogue();

// Answers `tools/list`; reads nothing from the server and never fails.
Result<Json> handle_tools_list(AppState& state);

}  // namespace vesk
