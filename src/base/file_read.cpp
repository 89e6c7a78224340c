#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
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

// Both are canonical, so a text prefix ending at a '/' is a prefix of whole components.
bool lies_below(std::string_view target, const std::string& canonical_root) {
    if (canonical_root == "/") return target.size() > 1;
    return !canonical_root.empty() && target.size() > canonical_root.size() && target.starts_with(canonical_root) &&
           target[canonical_root.size()] == '/';
}

Result<RegularFile> open_last_component_inside(const std::string& path, const std::string& canonical_root) {
    const int fd = open_without_waiting(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
    if (fd >= 0) return RegularFile::adopt(fd);
    if (errno != ELOOP) return fail(os_error_text(errno));
    auto target = resolve_inside(path, canonical_root);
    if (!target) return fail(target.error());
    return RegularFile::open(*target, O_NOFOLLOW | O_NOCTTY);
}

// O_NOFOLLOW guards only the last component: a folder on the way swapped for a link since the
// walk saw it leads the open elsewhere all the same. The descriptor knows where it really is.
// Without /proc there is nothing to ask, and the last component's guard stands alone.
Status confirm_inside(int fd, const std::string& canonical_root) {
    if (canonical_root.empty()) return {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length < 0) {
        if (errno == ENOENT) return {};
        return fail(os_error_text(errno));
    }
    if (static_cast<std::size_t>(length) == sizeof target) return fail(os_error_text(ENAMETOOLONG));
    if (!lies_below(std::string_view(target, static_cast<std::size_t>(length)), canonical_root)) {
        return fail("Is a link out of the indexed tree");
    }
    return {};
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
    auto file = open_last_component_inside(path, canonical_root);
    if (!file) return file;
    if (auto inside = confirm_inside(file->descriptor(), canonical_root); !inside) return fail(inside.error());
    return file;
}

Result<std::string> RegularFile::read_rest(std::size_t max_bytes) const {
    std::string content;
    content.reserve(std::min(size_, max_bytes));
    if (auto read = read_pieces([&](std::string_view piece) { content.append(piece); }, max_bytes); !read) {
        return fail(read.error());
    }
    return content;
}

Status RegularFile::read_pieces(const std::function<void(std::string_view)>& take, std::size_t max_bytes) const {
    char buffer[65536];
    std::size_t taken = 0;
    while (true) {
        // Whole buffers, never a count shaped by the cap: some files of /proc refuse reads that
        // are not a multiple of their record size.
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got == 0) return {};
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        const auto length = static_cast<std::size_t>(got);
        if (length > max_bytes - taken) return fail(file_larger_than(max_bytes));
        taken += length;
        take(std::string_view(buffer, length));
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
    if (!lies_below(target, canonical_root)) return fail("Is a link out of the indexed tree");
    return std::string(target);
}

Error file_larger_than(std::size_t max_bytes) {
    return Error(fmt::format("File is larger than {} bytes", max_bytes));
}

Result<std::string> read_file_bytes(const std::string& path, std::size_t max_bytes) {
    auto file = RegularFile::open(path);
    if (!file) return fail(file.error());
    return file->read_rest(max_bytes);
}

Result<std::optional<std::string>> read_file_if_present(const std::string& path, std::size_t max_bytes) {
    const int fd = open_without_waiting(path, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return fail(os_error_text(errno));
    }
    auto file = RegularFile::adopt(fd);
    if (!file) return fail(file.error());
    auto content = file->read_rest(max_bytes);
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
