#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// `get_git_diff_context`: the paths `git diff --name-only <base_ref>` lists (default "HEAD~1"),
// run in the workspace root, each joined with its index row: {"base_ref", "changed_files":
// [{"indexed", "language", "path", "symbols"}] in git's order, "markdown", "total_changed"}.
// A revision that begins with '-' or holds NUL, CR or LF is refused before git runs, so it can
// never reach git as an option. Fails when git cannot be started or exits non-zero (with git's
// trimmed standard error) and on a store error; nothing is recorded then. Accounted as the
// Markdown's bytes / 4.
Result<Json> handle_get_git_diff_context(AppState& state, const Json& arguments);

}  // namespace vesk
