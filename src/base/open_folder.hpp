#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_read.hpp"
#include "base/unique_fd.hpp"

namespace vesk {

// A folder held by its descriptor, for the daemon's own files. Every entry is reached from that
// descriptor by its bare name and never through a link, so whatever the folder holds (a link
// into another project, a FIFO, a folder in place of a file) cannot send a read or a write
// elsewhere. An entry of another kind than the caller needs is refused with
// "Refused <path>: it is <kind>, not <kind wanted>".
class OpenFolder {
public:
    // Opens the folder at `path` (the folders above it are taken as given) without following a
    // link at its last component. With `create`, makes it first, with every missing folder above.
    // A missing folder without `create` fails with the operating system's text.
    static Result<OpenFolder> open(const std::string& path, bool create);

    // Like open, but a missing folder gives nullopt.
    static Result<std::optional<OpenFolder>> open_if_present(const std::string& path);

    // The same folder on a descriptor of its own (a lock taken on one does not hold the other).
    Result<OpenFolder> reopen() const;

    // The entry `name` of this folder, opened as open does.
    Result<OpenFolder> open_folder(std::string_view name, bool create) const;
    Result<std::optional<OpenFolder>> open_folder_if_present(std::string_view name) const;

    // Opens the regular file `name` with `flags` (O_WRONLY or O_RDWR, plus O_CREAT, O_EXCL,
    // O_TRUNC or O_APPEND as needed; `mode` for a file it creates). Never waits on a FIFO.
    Result<UniqueFd> open_file(std::string_view name, int flags, mode_t mode = 0666) const;
    // Like open_file, but a missing entry (without O_CREAT) gives nullopt.
    Result<std::optional<UniqueFd>> open_file_if_present(std::string_view name, int flags, mode_t mode = 0666) const;

    // The regular file `name` open for reading; nullopt when there is no such entry.
    Result<std::optional<RegularFile>> open_regular_if_present(std::string_view name) const;

    // The whole content of the regular file `name`, at most `max_bytes` of it ("File is larger
    // than N bytes" past that, whatever its size said); nullopt when there is no such entry.
    Result<std::optional<std::string>> read_file_if_present(std::string_view name, std::size_t max_bytes) const;

    // Succeeds when there is no entry `name` or it is a regular file.
    Status check_regular_if_present(std::string_view name) const;

    // The names of the folder's entries in the order the system lists them, "." and ".." left out.
    Result<std::vector<std::string>> list() const;

    // Renames the entry `from` to `to`, replacing an entry `to`; with `no_replace` an existing
    // `to` fails instead. Errors carry the operating system's text.
    Status rename(std::string_view from, std::string_view to, bool no_replace = false) const;
    void remove_file(std::string_view name) const;

    // Forces the folder's entries to disk; a failure is not reported (see AtomicFileReplacement).
    void sync() const;

    // Where the folder is, as the system knows it by its descriptor: absolute, without links.
    // Without /proc the path it was opened by.
    std::string canonical_path() const;

    // The path the folder was opened by, and that of its entry `name`, for messages.
    const std::string& path() const { return path_; }
    std::string path_of(std::string_view name) const;

    int descriptor() const { return fd_.get(); }
    // Hands the descriptor over; the folder holds none afterwards.
    [[nodiscard]] int release_descriptor() noexcept { return fd_.release(); }

private:
    OpenFolder(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::string path_;
};

// "a symbolic link", "a folder", "a FIFO", ... for a file mode as stat gives it.
std::string describe_file_kind(mode_t mode);

}  // namespace vesk
