/*
 * Counts storing passes under one mutex. Announced passes count as storing before they begin, and
 * handed-over work accumulates until the count reaches zero. At that point finish_storing returns
 * the work to the last finisher, while stop_storing and withdraw_announced drop it.
 */
#include "graph/running_passes.hpp"

#include <utility>

namespace vesk {

void RunningPasses::announce(int passes) {
    std::lock_guard lock(mutex_);
    storing_ += passes;
    announced_ += passes;
}

void RunningPasses::withdraw_announced() {
    std::lock_guard lock(mutex_);
    storing_ -= std::exchange(announced_, 0);
    if (storing_ == 0) handed_.clear();
}

void RunningPasses::begin() {
    std::lock_guard lock(mutex_);
    // A begin that an announce already counted only uses up that announcement, so storing_ is not
    // counted twice.
    if (announced_ > 0) {
        --announced_;
        return;
    }
    ++storing_;
}

std::vector<HandedOver> RunningPasses::finish_storing() {
    std::lock_guard lock(mutex_);
    if (--storing_ > 0) return {};
    return std::exchange(handed_, {});
}

void RunningPasses::stop_storing() {
    std::lock_guard lock(mutex_);
    if (--storing_ == 0) handed_.clear();
}

Status RunningPasses::hand_over_or(HandedOver handed, const std::function<Status()>& complete) {
    std::lock_guard lock(mutex_);
    if (storing_ == 0) return complete();
    handed_.push_back(std::move(handed));
    return {};
}

}  // namespace vesk
