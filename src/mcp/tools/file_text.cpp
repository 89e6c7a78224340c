/*
 * Reads the whole of a regular file into a string through a raw descriptor, telling a missing file
 * (nullopt) apart from every other failure. read_file_if_present opens the path, checks the file
 * type with fstat and hands the descriptor to read_all, while FileDescriptor closes it on every
 * return path.
 */
#include "mcp/tools/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vesk {

namespace {

// Owns an open descriptor and closes it when its scope ends; copying is deleted so that the
// descriptor is closed only once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

Result<std::string> read_all(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        // A read interrupted by a signal is retried, and a count of 0 means end of file.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) return text;
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

Result<std::optional<std::string>> read_file_if_present(const std::string& path) {
    // O_NONBLOCK keeps the open itself from waiting for a writer on a fifo; the file type check
    // then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return fail(os_error_text(errno));
    }
    // This wrapper is built only after the fd < 0 check, because its destructor closes without
    // testing.
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    auto text = read_all(fd);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

}  // namespace vesk
