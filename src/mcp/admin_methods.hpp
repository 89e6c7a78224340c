#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// `getStats`: the index's row counts, the token counters (unsigned, a negative stored value wraps
// around; unreadable counters are logged and taken as 0), their averages and "daemon_version".
// Fails only when the row counts cannot be read.
Result<Json> handle_get_stats(AppState& state);

// `indexFile`: indexes the workspace file `path` at once, under the same path relative to the
// workspace root that the whole-tree pass stores it under, whatever spelling of it is given.
// Paths outside the workspace are refused by resolve_in_workspace. Returns {"path" as given,
// "status": "ok"}. The search engine is not updated.
Result<Json> handle_index_file(AppState& state, const Json& params);

// `removeFile`: removes `path` from the index after stripping the workspace root text's leading
// components (no file is looked at) and turning '\' into '/'. Returns {"path" as removed,
// "removed" rows (0 or 1), "status": "ok"}.
Result<Json> handle_remove_file(AppState& state, const Json& params);

// `forceReindex`: empties the index and indexes the whole workspace root again (not the
// additional paths; the search engine is not rebuilt). Returns the pass's IndexStats with the row
// counts afterwards. A failure may leave the index emptied or partly filled.
Result<Json> handle_force_reindex(AppState& state);

}  // namespace vesk
