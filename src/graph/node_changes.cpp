/*
 * Counts listeners and keeps the changes recorded while any listener is counted, each change at a
 * rising position.
 */
#include "graph/node_changes.hpp"

#include <algorithm>

namespace vesk {

std::uint64_t NodeChangeLog::listen() {
    ++listeners_;
    return end();
}

void NodeChangeLog::stop_listening() {
    if (listeners_ == 0 || --listeners_ > 0) return;
    // Once the last listener goes, first_ takes end(), so positions keep rising after the clear.
    first_ = end();
    changes_.clear();
}

void NodeChangeLog::record(NodeChange change) {
    if (listened()) changes_.push_back(std::move(change));
}

std::vector<const NodeChange*> NodeChangeLog::since(std::uint64_t position) const {
    std::vector<const NodeChange*> changes;
    for (std::uint64_t at = std::max(position, first_); at < end(); ++at) changes.push_back(&changes_[at - first_]);
    return changes;
}

}  // namespace vesk
