#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "base/unique_fd.hpp"

namespace vesk {

namespace {

// A few names taken by leftovers of a crashed process that had the same id are stepped over.
constexpr int kTemporaryNameAttempts = 16;

Status write_and_sync(UniqueFd& fd, std::string_view text) {
    Status written = write_all(fd.get(), text);
    if (written && ::fsync(fd.get()) != 0) written = fail(os_error_text(errno));
    if (auto closed = fd.close(); !closed && written) written = closed;
    return written;
}

// "<name>.tmp-<process>-<n>": the process id keeps two daemons apart, the count two
// replacements of one process.
std::string temporary_name(std::string_view name) {
    static std::atomic<unsigned long> count{0};
    return fmt::format("{}.tmp-{}-{}", name, ::getpid(), count.fetch_add(1));
}

}  // namespace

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
        // From here on the temporary file is ours, and a failure removes it with the replacement.
        AtomicFileReplacement replacement(std::move(*own), std::string(name), std::move(temporary));
        if (auto written = write_and_sync(fd, text); !written) return fail(written.error());
        return replacement;
    }
}

AtomicFileReplacement::AtomicFileReplacement(AtomicFileReplacement&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, std::string())) {}

AtomicFileReplacement::~AtomicFileReplacement() {
    if (!temporary_.empty()) folder_.remove_file(temporary_);
}

Result<bool> AtomicFileReplacement::commit_if(const std::function<bool(const struct stat*)>& expected) {
    const int folder = folder_.descriptor();
    if (expected(nullptr)) {
        if (::renameat2(folder, temporary_.c_str(), folder, name_.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) return false;
            return fail(os_error_text(errno));
        }
        temporary_.clear();
        folder_.sync();
        return true;
    }
    if (::renameat2(folder, temporary_.c_str(), folder, name_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return false;
        return fail(os_error_text(errno));
    }
    struct stat displaced {};
    const bool looked = ::fstatat(folder, temporary_.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) == 0;
    if (looked && expected(&displaced)) {
        folder_.remove_file(temporary_);
        temporary_.clear();
        folder_.sync();
        return true;
    }
    if (::renameat2(folder, temporary_.c_str(), folder, name_.c_str(), RENAME_EXCHANGE) != 0) {
        // The other writer's file now lies at our temporary name: it is left there, not removed.
        const int error = errno;
        temporary_.clear();
        return fail("Failed to put back a file replaced meanwhile: {}", os_error_text(error));
    }
    return false;
}

Status AtomicFileReplacement::commit() {
    if (auto renamed = folder_.rename(temporary_, name_); !renamed) return renamed;
    temporary_.clear();
    folder_.sync();
    return {};
}

}  // namespace vesk
