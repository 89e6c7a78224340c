#pragma once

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
// Fails when git cannot be started or its output cannot be read. When the repository's
// configuration cannot be read, gives what git said of it (exit code and standard error) without
// running diff.
Result<ChildOutput> run_workspace_diff(const std::string& workspace_root, const std::vector<std::string>& arguments);

}  // namespace vesk
