#pragma once

#include "base/error.hpp"
#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// The tool run_pipeline: the files most relevant to the one-sentence "task", ranked, packed into
// a token budget ("max_tokens", else the configured default) at one compression level (given as
// "compression_level" or chosen to fit), with per-file rule levels, optional content
// ("include_content"), related files, savings and coverage. Records the call in the token
// counters and the session memory. Fails with "Missing 'task' parameter" when "task" is no
// string, and when a store read for the ranking fails; later failures are absorbed.
Result<Json> handle_run_pipeline(AppState& state, const Json& args);

}  // namespace vesk
