#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vesk {

namespace {

// O_NONBLOCK keeps the open itself from waiting for a writer on a FIFO; the file type check on
// the descriptor then refuses it.
int open_without_waiting(const std::string& path, int extra_flags) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
}

}  // namespace

Result<RegularFile> RegularFile::open(const std::string& path, int extra_flags) {
    const int fd = open_without_waiting(path, extra_flags);
    if (fd < 0) return fail(os_error_text(errno));
    return adopt(fd);
}

Result<RegularFile> RegularFile::adopt(int fd) {
    RegularFile file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("Is not a regular file");
    file.size_ = static_cast<std::size_t>(info.st_size);
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> RegularFile::read_rest() const {
    std::string content;
    content.reserve(size_);
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got == 0) return content;
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<std::string> read_file_bytes(const std::string& path) {
    auto file = RegularFile::open(path);
    if (!file) return fail(file.error());
    return file->read_rest();
}

Result<std::optional<std::string>> read_file_if_present(const std::string& path) {
    const int fd = open_without_waiting(path, 0);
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

}  // namespace vesk
