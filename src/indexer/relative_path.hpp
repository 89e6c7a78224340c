#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace vesk {

// The part of `path` below `root`, compared component by component (repeated '/' and inner "."
// components do not count, a leading "." does), as lossy text with every '\' turned into '/'.
// Fails when the components of `root` do not all begin `path`.
Result<std::string> relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vesk
