#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"
#include "mcp/reply_size.hpp"

namespace vesk {

// `list_indexed_files`: {"files": [{"language", "path", "symbols"}] ascending by path,
// "languages": {name: file count}, "total_files", "total_symbols"}, fitted to a reply line sent
// as `wrap` (build_indexed_files_list). Records nothing in the token counters. Fails only with a
// store error.
Result<Json> handle_list_indexed_files(AppState& state, AnswerWrap wrap);

// `get_project_overview`: one Markdown report of the index statistics, the language
// distribution, the ten files with most symbols, every file, and the exported symbols grouped by
// file, fitted to a reply line sent as `wrap` (build_project_overview). Accounted as its bytes / 4;
// a store error fails it and records nothing.
Result<Json> handle_get_project_overview(AppState& state, AnswerWrap wrap);

}  // namespace vesk
