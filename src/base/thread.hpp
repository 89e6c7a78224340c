#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk {

// A thread with a stack of a size we choose, joined when its owner goes. std::thread reserves the
// system's default (the stack limit, 8 MiB on most machines), so a few hundred of them fill an
// address-space limit; and it throws when the system refuses a thread.
class Thread {
public:
    Thread() = default;
    ~Thread() { join(); }
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits for the thread to end; a no-op for a thread already joined or never started.
    void join();

private:
    friend Result<Thread> start_thread(std::function<void()> body, std::size_t stack_bytes);
    explicit Thread(pthread_t handle) : handle_(handle), joinable_(true) {}

    pthread_t handle_{};
    bool joinable_ = false;
};

// Enough for what a worker runs (parsers, document readers, queries): they keep their deep
// structures on the heap.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{2} << 20;

// Starts `body` on a new thread with a stack of `stack_bytes`. Fails, rather than throws, when the
// system refuses the thread (no room for its stack, a thread limit), so that the caller can go on
// without it. An exception that escapes `body` ends the process, as with std::thread.
Result<Thread> start_thread(std::function<void()> body, std::size_t stack_bytes = kWorkerStackBytes);

// Starts up to `count` threads running `body`, as many as the system allows: after the first
// refusal no more are tried, and a warning under `target` says how many of how many `what` started.
std::vector<Thread> start_threads(std::size_t count, const std::function<void()>& body, std::string_view what,
                                  std::string_view target);

// While it lives, every thread start after the first `allowed` ones fails as the system's refusal
// would. Lets tests see what callers do when threads cannot be had. Not for nesting.
class ThreadStartLimit {
public:
    explicit ThreadStartLimit(std::size_t allowed);
    ~ThreadStartLimit();
    ThreadStartLimit(const ThreadStartLimit&) = delete;
    ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;
};

}  // namespace vesk
