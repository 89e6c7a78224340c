#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vesk {

// The paths that requests of this process (indexFile, removeFile) wrote while a whole-tree pass
// was watching, each with the order of its last write, so that the pass can tell a write newer
// than its own parse of a file, even one that left nothing in the store (a removal of a path the
// pass has not stored yet). Owns its lock; never takes the connection lock.
class RequestWrites {
public:
    // A pass begins watching; returns its mark.
    std::uint64_t watch();
    // A pass ends watching; once no pass watches, what was noted is forgotten.
    void unwatch();
    // A request is about to write `path`. REQUIRES: before the request's first statement on it.
    void note(std::string_view path);
    // Whether a request noted `path` after `mark` was given out.
    bool written_since(std::string_view path, std::uint64_t mark) const;

private:
    mutable std::mutex mutex_;
    int watchers_ = 0;          // under the lock
    std::uint64_t written_ = 0;  // under the lock: the writes noted so far
    std::unordered_map<std::string, std::uint64_t> last_write_;  // under the lock
};

}  // namespace vesk
