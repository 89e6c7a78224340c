/*
 * Stamps each path a request writes with a rising count while any pass watches; watch returns the
 * current count as the pass's mark.
 */
#include "graph/request_writes.hpp"

namespace vesk {

std::uint64_t RequestWrites::watch() {
    std::lock_guard lock(mutex_);
    ++watchers_;
    return written_;
}

void RequestWrites::unwatch() {
    std::lock_guard lock(mutex_);
    if (--watchers_ == 0) last_write_.clear();
}

void RequestWrites::note(std::string_view path) {
    std::lock_guard lock(mutex_);
    // A pass that begins later reads the file after this request did.
    if (watchers_ == 0) return;
    last_write_.insert_or_assign(std::string(path), ++written_);
}

bool RequestWrites::written_since(std::string_view path, std::uint64_t mark) const {
    std::lock_guard lock(mutex_);
    const auto found = last_write_.find(std::string(path));
    // A stamp equal to the mark was noted before the pass began watching, so only a strictly
    // greater stamp counts as newer.
    return found != last_write_.end() && found->second > mark;
}

}  // namespace vesk
