#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/file_read.hpp"

namespace vesk {

// Where a requested path lands inside the workspace.
struct WorkspacePath {
    std::string canonical;  // the object's canonical path, links resolved
    std::string relative;   // its components below the canonical root, joined by '/'; "" for the root
};

// Canonicalizes `requested_path` (relative paths against the working directory, not the root) and
// `workspace_root` (an empty text names the working directory), both afresh on every call, and
// accepts the object only when the root's components begin its path. A link inside the workspace
// pointing out is refused; a link outside pointing in passes. Errors: "Cannot resolve path '{}':
// {}", "Cannot resolve workspace root '{}': {}" (with the operating system's text) and "Access
// denied: '{}' is outside the workspace". A path containing a NUL byte cannot be resolved.
Result<WorkspacePath> locate_in_workspace(std::string_view requested_path, std::string_view workspace_root);

// Where the link `requested_path` lies when it is one of the workspace that leads out of it: its
// folder resolves inside the workspace, and the link itself to a target outside. `canonical` is
// then the link's own path in the canonical folder, not its target. nullopt for anything else,
// a path that cannot be resolved (a broken link) included. Nothing is opened.
std::optional<WorkspacePath> locate_link_out_of_workspace(std::string_view requested_path,
                                                          std::string_view workspace_root);

// The canonical path of locate_in_workspace.
Result<std::string> resolve_in_workspace(std::string_view requested_path, std::string_view workspace_root);

// The regular file at `canonical_path`, a path the guard returned, open for reading. Never blocks:
// a FIFO or device fails with "Is not a regular file", a directory with the operating system's "Is
// a directory" text. The opened descriptor is checked to be the checked path, so a component swapped
// for a link after the guard ran cannot lead the read elsewhere.
Result<RegularFile> open_guarded_file(const std::string& canonical_path);

}  // namespace vesk
