#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesk {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of the whole content of the regular file at `path` (links followed), read into memory.
// Fails with the read error; opening never waits on a FIFO.
Result<std::string> hash_file(const std::string& path);

}  // namespace vesk
