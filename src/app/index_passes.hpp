#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace vesk {

// Lets the whole-tree passes of one daemon run one at a time. Two passes side by side commit
// each other's write groups at almost every statement, and each replaces rows whose ids the
// other is about to link; one after the other they take about as long as the two alone. A pass
// a request asks for (forceReindex) goes before the start-up task's next step, and waits only
// for the one in hand.
class IndexPasses {
public:
    // The right to run a pass (or to read the index it leaves) until the turn goes.
    class Turn {
    public:
        explicit Turn(IndexPasses& passes) : passes_(&passes) {}
        Turn(Turn&& other) noexcept : passes_(std::exchange(other.passes_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();

    private:
        IndexPasses* passes_;
    };

    // Waits for the pass in hand, if any, ahead of the start-up task's next step. `on_wait` is
    // called once before waiting, when there is a pass to wait for.
    template <typename OnWait>
    Turn take_for_request(OnWait&& on_wait) {
        std::unique_lock lock(mutex_);
        if (running_) on_wait();
        ++requests_waiting_;
        changed_.wait(lock, [&] { return !running_; });
        --requests_waiting_;
        running_ = true;
        return Turn(*this);
    }

    // Waits until no pass runs and no request waits for one; nullopt when `stop` came first.
    std::optional<Turn> take_for_startup(const std::stop_token& stop);

private:
    void release();

    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool running_ = false;
    int requests_waiting_ = 0;
};

}  // namespace vesk
