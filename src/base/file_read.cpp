#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vesk {

namespace {

// O_NONBLOCK keeps the open itself from waiting for a writer (or a reader) on a FIFO; the file
// type check on the descriptor then refuses it.
int open_without_waiting(const std::string& path, int flags, mode_t mode = 0) {
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
}

// The size of the regular file open on `fd`.
Result<std::size_t> regular_file_size(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("Is not a regular file");
    return static_cast<std::size_t>(info.st_size);
}

}  // namespace

Result<RegularFile> RegularFile::open(const std::string& path, int extra_flags) {
    const int fd = open_without_waiting(path, O_RDONLY | extra_flags);
    if (fd < 0) return fail(os_error_text(errno));
    return adopt(fd);
}

Result<RegularFile> RegularFile::adopt(int fd) {
    RegularFile file(fd);
    auto size = regular_file_size(fd);
    if (!size) return fail(size.error());
    file.size_ = *size;
    return file;
}

Result<RegularFile> RegularFile::open_inside(const std::string& path, const std::string& canonical_root) {
    const int fd = open_without_waiting(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
    if (fd >= 0) return adopt(fd);
    if (errno != ELOOP) return fail(os_error_text(errno));
    auto target = resolve_inside(path, canonical_root);
    if (!target) return fail(target.error());
    // Resolved, the target names no link: one swapped in since cannot lead the open elsewhere.
    return open(*target, O_NOFOLLOW | O_NOCTTY);
}

Result<std::string> RegularFile::read_rest() const {
    std::string content;
    content.reserve(size_);
    if (auto read = read_pieces([&](std::string_view piece) { content.append(piece); }); !read) {
        return fail(read.error());
    }
    return content;
}

Status RegularFile::read_pieces(const std::function<void(std::string_view)>& take) const {
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got == 0) return {};
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        take(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

Result<std::string> RegularFile::read_at(std::uint64_t offset, std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd_.get(), bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (got == 0) return fail("Unexpected end of file");
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

Result<std::string> resolve_inside(const std::string& path, const std::string& canonical_root) {
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved) return fail(os_error_text(errno));
    const std::string_view target(resolved.get());
    // Both are canonical, so a text prefix ending at a '/' is a prefix of whole components.
    const bool below = canonical_root == "/" ? target.size() > 1
                                             : !canonical_root.empty() && target.size() > canonical_root.size() &&
                                                   target.starts_with(canonical_root) &&
                                                   target[canonical_root.size()] == '/';
    if (!below) return fail("Is a link out of the indexed tree");
    return std::string(target);
}

Result<std::string> read_file_bytes(const std::string& path) {
    auto file = RegularFile::open(path);
    if (!file) return fail(file.error());
    return file->read_rest();
}

Result<std::optional<std::string>> read_file_if_present(const std::string& path) {
    const int fd = open_without_waiting(path, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return fail(os_error_text(errno));
    }
    auto file = RegularFile::adopt(fd);
    if (!file) return fail(file.error());
    auto content = file->read_rest();
    if (!content) return fail(content.error());
    return std::optional<std::string>(std::move(*content));
}

Result<UniqueFd> open_regular_file_for_writing(const std::string& path, int flags, mode_t mode) {
    UniqueFd fd(open_without_waiting(path, flags | O_NOFOLLOW, mode));
    if (!fd) return fail(os_error_text(errno));
    if (auto size = regular_file_size(fd.get()); !size) return fail(size.error());
    return fd;
}

}  // namespace vesk
