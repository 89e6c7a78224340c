#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// `list_indexed_files`: {"files": [{"language", "path", "symbols"}] ascending by path,
// "languages": {name: file count}, "total_files", "total_symbols"}. Records nothing in the token
// counters. Fails only with a store error.
Result<Json> handle_list_indexed_files(AppState& state);

// `get_project_overview`: one Markdown report of the index statistics, the language
// distribution, the ten files with most symbols, every file, and the exported symbols grouped by
// file. Accounted as its bytes / 4; a store error fails it and records nothing.
Result<Json> handle_get_project_overview(AppState& state);

}  // namespace vesk
