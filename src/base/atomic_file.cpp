#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <utility>

#include "base/unique_fd.hpp"

namespace vesk {

namespace {

// A few names taken by leftovers of a crashed process that had the same id, or held a moment by
// a reader looking for leftovers, are stepped over.
constexpr int kTemporaryNameAttempts = 16;

// Taken before the first byte goes in, so a file found unlocked with content in it is nobody's
// work in progress. Only a reader looking for leftovers holds a file exclusively, and it leaves
// an empty one alone; rather than wait for it, which a stopped reader would make for ever, the
// writer takes another name. Returns false when the file is held so.
Result<bool> hold_shared(int fd) {
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    return true;
}

// The descriptor stays open after the sync: a close has nothing left to report once the data is
// on disk, and the open file keeps its inode from passing to another file.
Status write_and_sync(int fd, std::string_view text, struct stat& status) {
    if (auto written = write_all(fd, text); !written) return written;
    if (::fsync(fd) != 0 || ::fstat(fd, &status) != 0) return fail(os_error_text(errno));
    return {};
}

// "<name>.tmp-<process>-<n>": the process id keeps two daemons apart, the count two
// replacements of one process.
std::string temporary_name(std::string_view name) {
    static std::atomic<unsigned long> count{0};
    return fmt::format("{}.tmp-{}-{}", name, ::getpid(), count.fetch_add(1));
}

}  // namespace

std::optional<pid_t> temporary_file_writer(std::string_view name, std::string_view entry) {
    const std::string prefix = fmt::format("{}.tmp-", name);
    if (!entry.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = entry.substr(prefix.size());
    pid_t process = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), process);
    if (error != std::errc() || end == rest.data() || process <= 0 || end == rest.data() + rest.size() || *end != '-') {
        return std::nullopt;
    }
    return process;
}

Result<AtomicFileReplacement> AtomicFileReplacement::write(const OpenFolder& folder, std::string_view name,
                                                           std::string_view text) {
    auto own = folder.reopen();
    if (!own) return fail(own.error());
    for (int attempt = 0;; ++attempt) {
        std::string temporary = temporary_name(name);
        // O_EXCL makes a new regular file or fails: nothing planted at the name is opened.
        UniqueFd fd(::openat(own->descriptor(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno == EEXIST && attempt + 1 < kTemporaryNameAttempts) continue;
            return fail(os_error_text(errno));
        }
        auto held = hold_shared(fd.get());
        if (!held || !*held) {
            own->remove_file(temporary);
            if (!held) return fail(held.error());
            if (attempt + 1 < kTemporaryNameAttempts) continue;
            return fail("Failed to lock a temporary file beside {}", own->path_of(name));
        }
        // From here on the temporary file is ours, and a failure removes it with the replacement.
        AtomicFileReplacement replacement(std::move(*own), std::string(name), std::move(temporary));
        if (auto written = write_and_sync(fd.get(), text, replacement.status_); !written) return fail(written.error());
        replacement.file_ = std::move(fd);
        return replacement;
    }
}

AtomicFileReplacement::AtomicFileReplacement(AtomicFileReplacement&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      file_(std::move(other.file_)),
      status_(other.status_) {}

AtomicFileReplacement::~AtomicFileReplacement() {
    if (!temporary_.empty()) folder_.remove_file(temporary_);
}

Result<bool> AtomicFileReplacement::commit_if_absent() {
    const int folder = folder_.descriptor();
    if (::renameat2(folder, temporary_.c_str(), folder, name_.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        return fail(os_error_text(errno));
    }
    temporary_.clear();
    folder_.sync();
    return true;
}

Result<std::optional<DisplacedFile>> AtomicFileReplacement::exchange() {
    const int folder = folder_.descriptor();
    if (::renameat2(folder, temporary_.c_str(), folder, name_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return std::optional<DisplacedFile>();
        return fail(os_error_text(errno));
    }
    // The temporary name now holds the displaced file, which is the caller's to keep or remove.
    DisplacedFile displaced{std::exchange(temporary_, std::string()), {}};
    struct stat status {};
    if (::fstatat(folder, displaced.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        displaced.status = status;
    } else if (errno != ENOENT) {
        return fail("Failed to look at the file displaced to {}: {}", folder_.path_of(displaced.name),
                    os_error_text(errno));
    }
    folder_.sync();
    return std::optional<DisplacedFile>(std::move(displaced));
}

Status AtomicFileReplacement::commit() {
    if (auto renamed = folder_.rename(temporary_, name_); !renamed) return renamed;
    temporary_.clear();
    folder_.sync();
    return {};
}

}  // namespace vesk
