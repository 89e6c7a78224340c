#include "mcp/tools/workspace_path_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace vesk {

namespace {

// C APIs would end the path at the NUL and resolve something else than what was asked for.
constexpr std::string_view kNulInPath = "path contains a NUL byte";

Result<std::string> canonicalize(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return fail(std::string(kNulInPath));
    const std::string text(path);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
    if (!resolved) return fail(os_error_text(errno));
    return std::string(resolved.get());
}

// Both sides are canonical (absolute, no "." or "..", no repeated '/'), so a text prefix that ends
// at a component boundary is a component-wise prefix.
bool is_below(const std::string& path, const std::string& root) {
    if (!path.starts_with(root)) return false;
    return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

std::string relative_below(const std::string& path, const std::string& root) {
    if (path.size() == root.size()) return "";
    return path.substr(root.ends_with('/') ? root.size() : root.size() + 1);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The path the kernel has for the opened object.
Result<std::string> path_of_descriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(length) == sizeof target) return fail(os_error_text(ENAMETOOLONG));
    return std::string(target, static_cast<std::size_t>(length));
}

Result<std::string> read_all(int fd) {
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return content;
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

Result<WorkspacePath> locate_in_workspace(std::string_view requested_path, std::string_view workspace_root) {
    auto path = canonicalize(requested_path);
    if (!path) return fail("Cannot resolve path '{}': {}", requested_path, path.error().message());
    auto root = canonicalize(workspace_root);
    if (!root) return fail("Cannot resolve workspace root '{}': {}", workspace_root, root.error().message());
    if (!is_below(*path, *root)) return fail("Access denied: '{}' is outside the workspace", requested_path);
    std::string relative = relative_below(*path, *root);
    return WorkspacePath{std::move(*path), std::move(relative)};
}

Result<std::string> resolve_in_workspace(std::string_view requested_path, std::string_view workspace_root) {
    auto located = locate_in_workspace(requested_path, workspace_root);
    if (!located) return fail(located.error());
    return std::move(located->canonical);
}

Result<std::string> read_guarded_file(const std::string& canonical_path) {
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; O_NOFOLLOW refuses a final
    // component replaced by a link since the guard resolved it.
    Descriptor file(::open(canonical_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (file.get() < 0) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("Is not a regular file");
    auto opened = path_of_descriptor(file.get());
    if (!opened) return fail("Cannot verify the opened file '{}': {}", canonical_path, opened.error().message());
    if (*opened != canonical_path) return fail("File '{}' changed while it was opened", canonical_path);
    return read_all(file.get());
}

}  // namespace vesk
