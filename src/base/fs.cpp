/*
 * Handles path texts and creates directory trees. join_path and parent_of work on the text alone.
 * create_dir_all tries mkdir first and climbs through parent_of only when the parent is missing,
 * then creates each level on the way back down.
 */
#include "base/fs.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace vesk {

namespace {

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string join_path(std::string_view base, std::string_view child) {
    if (base.empty() || child.starts_with('/')) return std::string(child);
    std::string joined(base);
    if (!joined.ends_with('/')) joined.push_back('/');
    joined.append(child);
    return joined;
}

std::string parent_of(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

Status create_dir_all(const std::string& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int error_number = errno;
    if (error_number != ENOENT) {
        // Any failure other than a missing parent still succeeds when a directory stands at
        // `path`; a file there fails with the operating system's text.
        if (is_directory(path)) return {};
        return fail(os_error_text(error_number));
    }
    const std::string parent = parent_of(path);
    // parent_of("/") is "/" itself, so a missing root ends the climb here instead of recursing
    // forever.
    if (parent == path) return fail("failed to create whole tree");
    if (auto created = create_dir_all(parent); !created) return created;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    error_number = errno;
    // The second mkdir still counts as done when a directory appeared at `path` meanwhile.
    if (is_directory(path)) return {};
    return fail(os_error_text(error_number));
}

}  // namespace vesk
