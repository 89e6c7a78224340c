#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace vesk {

// The worker count from VESK_WORKER_THREADS, else the number of hardware threads (at least 1).
// Returns nullopt when the variable is set to anything but a whole number above 0.
std::optional<std::size_t> configured_worker_count(std::string& invalid_value);

// Runs the one background task on a thread of its own, and holds the worker count: the number
// of threads on which whole-tree passes read and parse files while one thread stores them.
// Shutting down asks the task to stop at its next step and waits for it, so the process exits
// only after the task (and its parse workers) have returned.
class Runtime {
public:
    explicit Runtime(std::size_t parse_workers) : parse_workers_(parse_workers) {}
    ~Runtime() { shutdown(); }

    void spawn(std::function<void(std::stop_token)> task);
    void shutdown();
    std::size_t parse_workers() const { return parse_workers_; }

private:
    std::size_t parse_workers_;
    std::jthread background_;
};

}  // namespace vesk
