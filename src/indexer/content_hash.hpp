#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/file_read.hpp"

namespace vesk {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

struct FileHash {
    std::string hex;         // as sha256_hex gives it
    std::uint64_t size = 0;  // the bytes hashed

    bool operator==(const FileHash&) const = default;
};

// SHA-256 of the whole content of the regular file at `path` (links followed), read a piece at a
// time. Fails with the read error; opening never waits on a FIFO.
Result<FileHash> hash_file(const std::string& path);

// SHA-256 of the bytes of `file` from its current offset to its end, read a piece at a time, at
// most `max_bytes` of them whatever the file's size said: past them it fails as is_larger_than
// tells.
Result<FileHash> hash_open_file(const RegularFile& file, std::size_t max_bytes);

// Whether `error` is that of a read that passed its cap of `max_bytes` (file_larger_than).
bool is_larger_than(const Error& error, std::size_t max_bytes);

}  // namespace vesk
