#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graph/rows.hpp"
#include "graph/symbol.hpp"

namespace vesk {

// A file stored beside a pass while the pass was still storing, whose edges wait for it.
struct HandedOverFile {
    std::string path;
    std::string hash;
    std::int64_t file_id = 0;  // the row its references belong to
    std::vector<DependencyRef> refs;
};

// What one writer leaves a pass to resolve: the files it stored.
struct HandedOver {
    std::vector<HandedOverFile> files;
};

// The whole-tree passes of this process that are still storing files on a store. Until they
// have all stored their files the index is not complete: a file stored beside them keeps an empty
// hash, and its edges are handed to the last of them to finish storing, which resolves them
// against the complete index and stores the hashes. Owns its lock; never takes the connection
// lock itself.
class RunningPasses {
public:
    // Counts `passes` passes about to begin as storing already, so that nothing stored before
    // they begin is taken for complete; each of the next `passes` begin() calls is one of them.
    void announce(int passes);
    // Withdraws the announced passes that did not begin.
    void withdraw_announced();
    // A pass begins storing.
    void begin();
    // The caller's pass has stored its files. Returns what was handed over when no other pass is
    // still storing (the caller resolves it), else nothing.
    std::vector<HandedOver> finish_storing();
    // The caller's pass ends before it has stored its files. When no pass is left storing, what
    // was handed over keeps its empty hashes, and the next pass indexes it again.
    void stop_storing();
    // Hands `handed` over while a pass is storing. Otherwise the index is complete: runs
    // `complete` instead, under this lock, so that no pass begins before it has stored its hashes.
    Status hand_over_or(HandedOver handed, const std::function<Status()>& complete);

private:
    std::mutex mutex_;
    int storing_ = 0;                 // under the lock
    int announced_ = 0;               // under the lock: the part of storing_ not begun yet
    std::vector<HandedOver> handed_;  // under the lock
};

}  // namespace vesk
