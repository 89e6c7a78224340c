/*
 * Keeps requested paths inside a workspace by resolving both the path and the root with realpath
 * and comparing the canonical texts component by component. locate_in_workspace gives the
 * canonical path and its part below the root, and resolve_in_workspace keeps only the canonical
 * path. locate_link_out_of_workspace instead finds a link inside the workspace whose target lies
 * outside it, and opens nothing. open_guarded_file opens a path the guard returned and checks that
 * the kernel's path for the descriptor is that same text. Every call resolves the root afresh;
 * nothing is kept between calls.
 */
#include "workspace/path_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/file_read.hpp"
#include "base/fs.hpp"

namespace vesk {

namespace {

// C APIs would end the path at the NUL and resolve something else than what was asked for.
constexpr std::string_view kNulInPath = "path contains a NUL byte";

// realpath with a null buffer allocates its result, which the unique_ptr frees; a missing
// component fails here, with the errno text.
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
    // Example: root "/ws" and path "/ws2/a" share the text prefix, but path[3] is '2', so the path
    // is refused; "/ws/a" passes. A root of "/" ends with '/', so every absolute path lies below
    // it.
    if (!path.starts_with(root)) return false;
    return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

std::string relative_below(const std::string& path, const std::string& root) {
    // Example: "/ws/a/b" below "/ws" gives "a/b", below "/" gives "ws/a/b"; the root itself gives
    // "".
    if (path.size() == root.size()) return "";
    return path.substr(root.ends_with('/') ? root.size() : root.size() + 1);
}

// The path the kernel has for the opened object.
Result<std::string> path_of_descriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    // readlink writes no NUL; a result that fills the whole buffer may be cut short, so it counts
    // as too long.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(length) == sizeof target) return fail(os_error_text(ENAMETOOLONG));
    return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

Result<WorkspacePath> locate_in_workspace(std::string_view requested_path, std::string_view workspace_root) {
    auto path = canonicalize(requested_path);
    if (!path) return fail("Cannot resolve path '{}': {}", requested_path, path.error().message());
    // The message quotes the root text as configured, an empty one included.
    auto root = canonicalize(filesystem_root(std::string(workspace_root)));
    if (!root) return fail("Cannot resolve workspace root '{}': {}", workspace_root, root.error().message());
    // is_below also accepts the root itself, which then has the relative path "".
    if (!is_below(*path, *root)) return fail("Access denied: '{}' is outside the workspace", requested_path);
    std::string relative = relative_below(*path, *root);
    return WorkspacePath{std::move(*path), std::move(relative)};
}

std::optional<WorkspacePath> locate_link_out_of_workspace(std::string_view requested_path,
                                                          std::string_view workspace_root) {
    // A trailing slash leaves an empty name, and "." or ".." name a folder rather than an entry in
    // it, so none of these can be a link.
    const std::size_t slash = requested_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? requested_path : requested_path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Example: "a" gives the folder ".", "/a" gives "/", "x/y/a" gives "x/y".
    std::string_view folder = ".";
    if (slash == 0) folder = "/";
    if (slash != 0 && slash != std::string_view::npos) folder = requested_path.substr(0, slash);
    // Only the folder is resolved, so the last component is still the link itself when lstat looks
    // at it.
    auto canonical_folder = canonicalize(folder);
    auto root = canonicalize(filesystem_root(std::string(workspace_root)));
    if (!canonical_folder || !root || !is_below(*canonical_folder, *root)) return std::nullopt;
    std::string link = join_path(*canonical_folder, name);
    struct stat info {};
    if (::lstat(link.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    auto target = canonicalize(link);
    // A broken link fails to resolve and gives nullopt; a target inside is an ordinary path for
    // locate_in_workspace.
    if (!target || is_below(*target, *root)) return std::nullopt;
    std::string relative = relative_below(link, *root);
    return WorkspacePath{std::move(link), std::move(relative)};
}

Result<std::string> resolve_in_workspace(std::string_view requested_path, std::string_view workspace_root) {
    auto located = locate_in_workspace(requested_path, workspace_root);
    if (!located) return fail(located.error());
    return std::move(located->canonical);
}

Result<RegularFile> open_guarded_file(const std::string& canonical_path) {
    // O_NOFOLLOW refuses a final component replaced by a link since the guard resolved it.
    auto file = RegularFile::open(canonical_path, O_NOFOLLOW | O_NOCTTY);
    if (!file) return fail(file.error());
    auto opened = path_of_descriptor(file->descriptor());
    if (!opened) return fail("Cannot verify the opened file '{}': {}", canonical_path, opened.error().message());
    // The texts are compared exactly, so the argument must already be canonical; any other
    // spelling of the same file fails here.
    if (*opened != canonical_path) return fail("File '{}' changed while it was opened", canonical_path);
    return file;
}

}  // namespace vesk
