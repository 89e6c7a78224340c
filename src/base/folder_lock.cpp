#include "base/folder_lock.hpp"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace vesk {

namespace {

// flock has no timed form: the wait polls, briefly at first so a lock held for a moment costs
// little, then at a pace that keeps a long wait cheap.
constexpr std::chrono::milliseconds kFirstPoll{1};
constexpr std::chrono::milliseconds kLongestPoll{50};

}  // namespace

Result<FolderLock> FolderLock::acquire(const OpenFolder& folder, std::chrono::milliseconds timeout) {
    auto own = folder.reopen();
    if (!own) return fail(own.error());
    UniqueFd fd(own->release_descriptor());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::milliseconds poll = kFirstPoll;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return fail(os_error_text(errno));
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return fail("Timed out after {} ms waiting for the lock on {}", timeout.count(), folder.path());
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
        poll = std::min(poll * 2, kLongestPoll);
    }
    return FolderLock(std::move(fd));
}

}  // namespace vesk
