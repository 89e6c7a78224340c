#pragma once

#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace vesk {

// Sole owner of one open file descriptor: closed when the owner goes, moved but never copied.
// An owner holding no descriptor holds -1.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives up the descriptor without closing it, for an owner that takes it over.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor now and reports the close's own error, which on some file systems is
    // the first news of a failed write. Holding no descriptor is fine.
    Status close();

private:
    int fd_ = -1;
};

// Writes all of `text` to `fd`, going on after short writes and interruptions. Errors carry the
// operating system's text.
Status write_all(int fd, std::string_view text);

}  // namespace vesk
