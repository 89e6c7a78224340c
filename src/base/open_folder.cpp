/*
 * Opens and uses the entries of a folder held by its descriptor. Only the starting folder is named
 * by a path; every further entry is reached with the *at calls relative to that descriptor, with
 * O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, after its name is checked to be a single component. When an
 * open fails, the entry is examined again with fstatat, and a link or wrong kind is turned into a
 * "Refused" message. The *_if_present variants turn a missing entry into nullopt, and the plain
 * variants turn that into the system's ENOENT text. Files are also checked with fstat after
 * opening, because O_NOFOLLOW alone does not refuse a FIFO or a device.
 */
#include "base/open_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include "base/fs.hpp"

namespace vesk {

namespace {

// O_NOFOLLOW makes the open fail on a link at the last component and O_DIRECTORY on anything that
// is not a folder; open_failure then names what was found.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps the open from waiting for the other end of a FIFO; the kind check refuses it.
constexpr int kFileFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The same texts are returned by describe_file_kind, so both sides of a "Refused" message read
// alike.
constexpr std::string_view kFolder = "a folder";
constexpr std::string_view kRegularFile = "a regular file";

// Example: "Refused /x/state.json: it is a symbolic link, not a regular file".
Error refused(const std::string& path, mode_t mode, std::string_view wanted) {
    return Error(fmt::format("Refused {}: it is {}, not {}", path, describe_file_kind(mode), wanted));
}

// The error for an open of `name` in `dir_fd` that failed with `error_number`: the entry's kind
// when it is there and of the wrong kind (a link, above all), else the system's text.
Error open_failure(int dir_fd, const std::string& name, const std::string& shown, Error system_error,
                   std::string_view wanted, bool (*is_wanted)(mode_t)) {
    // The entry is examined without following a link; if it has vanished meanwhile or is of the
    // wanted kind, the system's error stands.
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !is_wanted(info.st_mode)) {
        return refused(shown, info.st_mode, wanted);
    }
    return system_error;
}

bool is_folder(mode_t mode) { return S_ISDIR(mode); }
bool is_regular(mode_t mode) { return S_ISREG(mode); }

// Only a single component is allowed, so a '/' cannot reach another folder and ".." cannot climb
// out; the empty name is refused too.
Status check_entry_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        return fail("Invalid entry name: {}", name);
    }
    return {};
}

// The descriptor, or the error number of the failed open.
std::expected<UniqueFd, int> open_entry(int dir_fd, const std::string& name, int flags, mode_t mode = 0) {
    // errno is read right after openat, before anything else can change it.
    UniqueFd fd(::openat(dir_fd, name.c_str(), flags, mode));
    if (!fd) return std::unexpected(errno);
    return fd;
}

// A missing entry gives nullopt; any other failure the error of open_failure.
Result<std::optional<UniqueFd>> open_folder_at(int dir_fd, const std::string& name, const std::string& shown) {
    auto fd = open_entry(dir_fd, name, kFolderFlags);
    if (fd) return std::optional<UniqueFd>(std::move(*fd));
    if (fd.error() == ENOENT) return std::nullopt;
    return fail(open_failure(dir_fd, name, shown, Error(os_error_text(fd.error())), kFolder, is_folder));
}

// A nullopt becomes the ENOENT text, so open and open_folder report a missing folder as the system
// would.
Result<OpenFolder> require_present(Result<std::optional<OpenFolder>> folder) {
    if (!folder) return fail(folder.error());
    if (!*folder) return fail(os_error_text(ENOENT));
    return std::move(**folder);
}

}  // namespace

// The link test comes first; modes here come from calls that do not follow links, so a link is
// described as itself.
std::string describe_file_kind(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return std::string(kFolder);
    if (S_ISREG(mode)) return std::string(kRegularFile);
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "a file of unknown kind";
}

// A failure of the first open other than a missing folder is passed on without creating anything.
// After create_dir_all the folder is opened again the same way, which still refuses a link put at
// `path` meanwhile; if creation fails because something of another kind is there, open_failure
// names it.
Result<OpenFolder> OpenFolder::open(const std::string& path, bool create) {
    auto folder = open_if_present(path);
    if (folder && !*folder && create) {
        if (auto created = create_dir_all(path); !created) {
            return fail(open_failure(AT_FDCWD, path, path, created.error(), kFolder, is_folder));
        }
        folder = open_if_present(path);
    }
    return require_present(std::move(folder));
}

Result<std::optional<OpenFolder>> OpenFolder::open_if_present(const std::string& path) {
    // AT_FDCWD resolves a relative path from the working directory; links in earlier components
    // are followed, and only the last component is refused as a link.
    auto fd = open_folder_at(AT_FDCWD, path, path);
    if (!fd) return fail(fd.error());
    if (!*fd) return std::nullopt;
    return std::optional<OpenFolder>(OpenFolder(std::move(**fd), path));
}

Result<OpenFolder> OpenFolder::reopen() const {
    // Opening "." through the descriptor gives a new open file description for the same folder,
    // with its own offset; "." is never a link, so O_NOFOLLOW is not needed.
    auto fd = open_entry(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd) return fail(os_error_text(fd.error()));
    return OpenFolder(std::move(*fd), path_);
}

Result<OpenFolder> OpenFolder::open_folder(std::string_view name, bool create) const {
    if (auto valid = check_entry_name(name); !valid) return fail(valid.error());
    // The mode is narrowed by the umask. EEXIST is accepted because the open that follows checks
    // the kind and refuses anything that is not a folder.
    if (create && ::mkdirat(fd_.get(), std::string(name).c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(os_error_text(errno));
    }
    return require_present(open_folder_if_present(name));
}

Result<std::optional<OpenFolder>> OpenFolder::open_folder_if_present(std::string_view name) const {
    if (auto valid = check_entry_name(name); !valid) return fail(valid.error());
    const std::string shown = path_of(name);
    auto fd = open_folder_at(fd_.get(), std::string(name), shown);
    if (!fd) return fail(fd.error());
    if (!*fd) return std::nullopt;
    return std::optional<OpenFolder>(OpenFolder(std::move(**fd), shown));
}

Result<UniqueFd> OpenFolder::open_file(std::string_view name, int flags, mode_t mode) const {
    auto fd = open_file_if_present(name, flags, mode);
    if (!fd) return fail(fd.error());
    if (!*fd) return fail(os_error_text(ENOENT));
    return std::move(**fd);
}

Result<std::optional<UniqueFd>> OpenFolder::open_file_if_present(std::string_view name, int flags,
                                                                 mode_t mode) const {
    if (auto valid = check_entry_name(name); !valid) return fail(valid.error());
    const std::string entry(name);
    // kFileFlags is always added, so caller flags cannot leave out O_NOFOLLOW or O_NONBLOCK; with
    // O_NONBLOCK a FIFO opens without waiting and the fstat check below refuses it.
    auto fd = open_entry(fd_.get(), entry, flags | kFileFlags, mode);
    if (!fd) {
        if (fd.error() == ENOENT) return std::nullopt;
        return fail(open_failure(fd_.get(), entry, path_of(name), Error(os_error_text(fd.error())), kRegularFile,
                                 is_regular));
    }
    struct stat info {};
    // fstat examines the file actually opened, not whatever the name may point to by now.
    if (::fstat(fd->get(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(refused(path_of(name), info.st_mode, kRegularFile));
    return std::optional<UniqueFd>(std::move(*fd));
}

Result<std::optional<RegularFile>> OpenFolder::open_regular_if_present(std::string_view name) const {
    auto fd = open_file_if_present(name, O_RDONLY);
    if (!fd) return fail(fd.error());
    if (!*fd) return std::nullopt;
    // The descriptor leaves the UniqueFd and is passed to RegularFile::adopt.
    auto file = RegularFile::adopt((*fd)->release());
    if (!file) return fail(file.error());
    return std::optional<RegularFile>(std::move(*file));
}

Result<std::optional<std::string>> OpenFolder::read_file_if_present(std::string_view name,
                                                                    std::size_t max_bytes) const {
    auto file = open_regular_if_present(name);
    if (!file) return fail(file.error());
    if (!*file) return std::nullopt;
    auto content = (*file)->read_rest(max_bytes);
    if (!content) return fail(content.error());
    return std::optional<std::string>(std::move(*content));
}

// Examines the entry without opening it; a missing entry counts as success, and a link is refused
// because the stat does not follow it.
Status OpenFolder::check_regular_if_present(std::string_view name) const {
    if (auto valid = check_entry_name(name); !valid) return valid;
    struct stat info {};
    if (::fstatat(fd_.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return fail(os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) return fail(refused(path_of(name), info.st_mode, kRegularFile));
    return {};
}

Result<std::vector<std::string>> OpenFolder::list() const {
    // The listing reads through a descriptor of its own, so this folder's offset stays put.
    auto own = open_entry(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!own) return fail(os_error_text(own.error()));
    // fdopendir takes over the descriptor only on success, so it is released from `own` after that
    // check; on failure `own` still closes it, and closedir closes it otherwise.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(own->get()), ::closedir);
    if (!listing) return fail(os_error_text(errno));
    (void)own->release();
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

Status OpenFolder::rename(std::string_view from, std::string_view to, bool no_replace) const {
    if (auto valid = check_entry_name(from); !valid) return valid;
    if (auto valid = check_entry_name(to); !valid) return valid;
    const std::string source(from);
    const std::string target(to);
    // RENAME_NOREPLACE makes the kernel fail with EEXIST when `to` exists, with no window between
    // a check and the rename.
    const unsigned flags = no_replace ? RENAME_NOREPLACE : 0;
    if (::renameat2(fd_.get(), source.c_str(), fd_.get(), target.c_str(), flags) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

// An invalid name is ignored, as is any unlink failure; flag 0 removes only entries that are not
// folders.
void OpenFolder::remove_file(std::string_view name) const {
    if (check_entry_name(name)) ::unlinkat(fd_.get(), std::string(name).c_str(), 0);
}

// Any fsync error is dropped.
void OpenFolder::sync() const { ::fsync(fd_.get()); }

std::string OpenFolder::canonical_path() const {
    // The /proc/self/fd link gives the kernel's current path for the descriptor. The opened path
    // is kept when readlink fails, fills the whole buffer (the target may be cut short) or gives a
    // target that is not absolute.
    const std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target || target[0] != '/') return path_;
    return std::string(target, static_cast<std::size_t>(length));
}

std::string OpenFolder::path_of(std::string_view name) const { return join_path(path_, name); }

}  // namespace vesk
