/*
 * Hands out and takes back the one pass turn: startup waits until no pass runs and no request is
 * queued, giving up when a stop comes, and release wakes every waiter.
 */
#include "app/index_passes.hpp"

namespace vesk {

IndexPasses::Turn::~Turn() {
    // A moved-from turn holds null here and releases nothing, so only one of the two frees the
    // turn.
    if (passes_ != nullptr) passes_->release();
}

std::optional<IndexPasses::Turn> IndexPasses::take_for_startup(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return !running_ && requests_waiting_ == 0; })) return std::nullopt;
    running_ = true;
    return Turn(*this);
}

void IndexPasses::release() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    changed_.notify_all();
}

}  // namespace vesk
