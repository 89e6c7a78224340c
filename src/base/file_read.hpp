#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vesk {

// The bound for a read whose caller knows no tighter one. A size taken before reading bounds
// nothing: files of /proc report 0 bytes and may never end, and a file may grow while it is read.
inline constexpr std::size_t kMaxReadBytes = 256 * 1024 * 1024;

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

    // Opens `path` as open does with O_NOFOLLOW, for a file of the tree whose canonical root is
    // `canonical_root`: a link in the last component is followed only when its target resolves
    // inside that root, and the resolved target is then opened without following. A link that
    // leads out fails with "Is a link out of the indexed tree", one that cannot be resolved with
    // the operating system's text. The opened file itself must lie inside the root too, whatever
    // folder on the way was swapped for a link: one elsewhere fails with the same text.
    static Result<RegularFile> open_inside(const std::string& path, const std::string& canonical_root);

    int descriptor() const { return fd_.get(); }

    // The file's size when it was opened.
    std::size_t size() const { return size_; }

    // The bytes from the current offset to the end of the file. A file that holds more than
    // `max_bytes` there fails with "File is larger than N bytes", whatever its size said.
    Result<std::string> read_rest(std::size_t max_bytes) const;

    // Hands `take` the bytes from the current offset to the end of the file, a piece at a time,
    // so that a file can be looked at whole without holding it in memory. Past `max_bytes` it
    // stops with the error of read_rest; `take` has then seen the first `max_bytes` bytes at most.
    Status read_pieces(const std::function<void(std::string_view)>& take, std::size_t max_bytes) const;

    // Exactly `length` bytes from `offset` on, leaving the current offset alone; fails with
    // "Unexpected end of file" when the file ends first.
    Result<std::string> read_at(std::uint64_t offset, std::size_t length) const;

private:
    explicit RegularFile(int fd) : fd_(fd) {}

    UniqueFd fd_;
    std::size_t size_ = 0;  // the size when opened, to read without regrowing
};

// The canonical form of `path` (absolute, every link resolved) when it lies strictly below
// `canonical_root`; fails with the operating system's text when it cannot be resolved, and with
// "Is a link out of the indexed tree" when it lies elsewhere.
Result<std::string> resolve_inside(const std::string& path, const std::string& canonical_root);

// The error of a read that passed its cap of `max_bytes`.
Error file_larger_than(std::size_t max_bytes);

// The whole content of the regular file at `path` as bytes, at most `max_bytes` of them, with the
// errors of RegularFile::open and RegularFile::read_rest.
Result<std::string> read_file_bytes(const std::string& path, std::size_t max_bytes);

// Like read_file_bytes, but a missing file gives nullopt.
Result<std::optional<std::string>> read_file_if_present(const std::string& path, std::size_t max_bytes);

// Opens the regular file at `path` for writing with `flags` (O_WRONLY or O_RDWR, plus O_CREAT,
// O_TRUNC or O_APPEND as needed; `mode` for a file it creates). Like RegularFile::open it never
// waits on a FIFO and refuses any other kind of file, with the same errors. The daemon's own
// files are never links: a link at `path` is refused, not written through (O_NOFOLLOW).
Result<UniqueFd> open_regular_file_for_writing(const std::string& path, int flags, mode_t mode = 0666);

}  // namespace vesk
