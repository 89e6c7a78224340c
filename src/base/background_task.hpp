#pragma once

#include <exception>
#include <functional>
#include <utility>

#include "base/thread.hpp"

namespace vesk {

// Runs `work` on a thread of its own from the moment it is made, or there and then when the
// system refuses a thread. wait() joins the thread and rethrows what the work threw; the
// destructor only joins. REQUIRES: what the work touches outlives the task and is not touched
// meanwhile by anyone else.
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<void()> work) {
        std::function<void()> guarded = [this, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                fault_ = std::current_exception();
            }
        };
        if (auto started = start_thread(guarded)) {
            thread_ = std::move(*started);
        } else {
            guarded();
        }
    }

    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void wait() {
        thread_.join();
        if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
    }

private:
    std::exception_ptr fault_;
    Thread thread_;  // last, so that it is joined before the fault slot goes
};

}  // namespace vesk
