#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/error.hpp"

namespace vesk {

// Runs `git diff <arguments>` in `workspace_root`, a tree that someone else may have written.
//
// Promises: git starts no program that the repository names. Its configuration (the repository's
// own, a file it includes, the repository a `.git` file points to, a submodule's) and its
// .gitattributes cannot start an fsmonitor, a clean, smudge or process filter, a hook, an external
// diff, a text conversion, a pager, or a fetch of missing objects (with the upload-pack or ssh
// command it would run). Filters set in the system or user configuration still apply, so files they
// keep clean stay unchanged. Variables in this process's environment that point git at another
// repository, index or configuration are left out. The paths git prints are paths from the
// workspace root: changes outside a workspace that is a folder inside a repository are left out.
//
// Fails when git cannot be started, its output cannot be read, or either of its runs (the reading of
// the configuration, then diff) is still going at `time_limit` (see ChildProcess::finish). When the
// repository's configuration cannot be read, gives what git said of it (exit code and standard
// error) without running diff.
Result<ChildOutput> run_workspace_diff(const std::string& workspace_root, const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds time_limit = kChildTimeLimit);

// What `git diff --name-only <revision>` lists for the workspace.
struct ChangedPaths {
    std::optional<int> exit_code;
    std::string standard_error;
    // In git's order, each exactly as the working tree names it: git is asked for its list with NUL
    // after each name, which it then neither quotes nor escapes, so a name outside ASCII or with a
    // tab, quote or line feed matches the index's row of it. Invalid UTF-8 is replaced by U+FFFD.
    std::vector<std::string> paths;
};

// Fails as run_workspace_diff fails.
Result<ChangedPaths> list_changed_paths(const std::string& workspace_root, const std::string& revision,
                                        std::chrono::milliseconds time_limit = kChildTimeLimit);

}  // namespace vesk
