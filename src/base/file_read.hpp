#pragma once

#include <string>

#include "base/error.hpp"

namespace vesk {

// The whole content of the file at `path` as bytes. Errors carry the operating system's text,
// e.g. "No such file or directory (os error 2)". Opening never waits on a FIFO: a path that is
// no regular file fails with "Is not a regular file".
Result<std::string> read_file_bytes(const std::string& path);

}  // namespace vesk
