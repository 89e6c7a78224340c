#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/open_folder.hpp"
#include "base/unique_fd.hpp"

namespace vesk {

// An exclusive advisory lock (flock) on a folder, held until the object goes. Processes that take
// it around a read-modify-write of a file in that folder never interleave, and nothing is added
// to the folder for it. Two opens in one process exclude each other as two processes do.
class FolderLock {
public:
    // Takes the lock on `folder` (through a descriptor of the lock's own), waiting at most `timeout` for whoever holds it: a process
    // stopped while holding it must not stall the caller for good. Errors carry the operating
    // system's text, or say that the wait timed out.
    static Result<FolderLock> acquire(const OpenFolder& folder, std::chrono::milliseconds timeout);

private:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

}  // namespace vesk
