#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace vesk {

// A regular file open for reading; the descriptor is closed with the object. Opening never waits
// on a FIFO: the open does not block, and a path that is no regular file is refused.
class RegularFile {
public:
    // Opens `path` read-only, with `extra_flags` (such as O_NOFOLLOW) added to the open flags.
    // Errors carry the operating system's text, e.g. "No such file or directory (os error 2)"; a
    // directory gives its "Is a directory" text, any other kind "Is not a regular file".
    static Result<RegularFile> open(const std::string& path, int extra_flags = 0);

    // Takes over the open descriptor `fd` (closed whatever the outcome) with the checks of open.
    static Result<RegularFile> adopt(int fd);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    ~RegularFile();

    int descriptor() const { return fd_; }

    // The bytes from the current offset to the end of the file.
    Result<std::string> read_rest() const;

private:
    explicit RegularFile(int fd) : fd_(fd) {}

    int fd_;
    std::size_t size_ = 0;  // the size when opened, to read without regrowing
};

// The whole content of the regular file at `path` as bytes, with the errors of RegularFile::open.
Result<std::string> read_file_bytes(const std::string& path);

// Like read_file_bytes, but a missing file gives nullopt.
Result<std::optional<std::string>> read_file_if_present(const std::string& path);

}  // namespace vesk
