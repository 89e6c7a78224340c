#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace vesk {

// The whole content of the regular file at `path` (a link is followed). A missing file gives
// nullopt; any other failure, a directory or a device among them, is an error carrying the
// operating system's text. Never blocks on a pipe planted in place of the file.
Result<std::optional<std::string>> read_file_if_present(const std::string& path);

}  // namespace vesk
