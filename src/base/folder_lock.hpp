#pragma once

#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vesk {

// An exclusive advisory lock (flock) on a folder, held until the object goes. Processes that take
// it around a read-modify-write of a file in that folder never interleave, and nothing is added
// to the folder for it. Two opens in one process exclude each other as two processes do.
class FolderLock {
public:
    // Waits until the lock on `folder` is free and takes it. Errors carry the operating system's text.
    static Result<FolderLock> acquire(const std::string& folder);

private:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

}  // namespace vesk
