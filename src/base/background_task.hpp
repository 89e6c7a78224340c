#pragma once

#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace vesk {

// Runs `work` on a thread of its own from the moment it is made. wait() joins the thread and
// rethrows what the work threw; the destructor only joins. REQUIRES: what the work touches
// outlives the task and is not touched meanwhile by anyone else.
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              try {
                  work();
              } catch (...) {
                  fault_ = std::current_exception();
              }
          }) {}

    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void wait() {
        if (thread_.joinable()) thread_.join();
        if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
    }

private:
    std::exception_ptr fault_;
    std::jthread thread_;  // last, so that it starts once the fault slot exists
};

}  // namespace vesk
