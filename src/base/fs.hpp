#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesk {

// Joins two path texts the way a platform path join does: an empty base yields `child`, an
// absolute child replaces the base, and exactly one '/' separates the two.
std::string join_path(std::string_view base, std::string_view child);

// The directory a root text names: an empty root text means the current directory (an empty
// path opens nothing).
inline std::string filesystem_root(const std::string& root) { return root.empty() ? "." : root; }

// The folder above `path` (trailing '/' ignored): "" for a bare name, "/" for a top-level entry.
std::string parent_of(const std::string& path);

// Creates `path` and every missing directory above it; an existing directory is fine.
// Errors carry the operating system's message, e.g. "File exists (os error 17)".
Status create_dir_all(const std::string& path);

}  // namespace vesk
