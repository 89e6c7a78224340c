#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/thread.hpp"

namespace vesk {

// The most threads a pass reads and parses files on. One thread stores what they parse, so more
// would only reserve memory: a stack each, and their share of the allocator's arenas.
inline constexpr std::size_t kMostParseWorkers = 64;

// The worker count from VESK_WORKER_THREADS, else the number of hardware threads (at least 1).
// Returns nullopt when the variable is set to anything but a whole number above 0.
std::optional<std::size_t> configured_worker_count(std::string& invalid_value);

// Runs the one background task on a thread of its own, and holds the worker count: the number
// of threads on which whole-tree passes read and parse files while one thread stores them.
// Shutting down asks the task to stop at its next step and waits for it, so the process exits
// only after the task (and its parse workers) have returned.
class Runtime {
public:
    // Takes the configured worker count, of which passes use at most kMostParseWorkers, and bounds
    // the allocator's arenas. REQUIRES: no other thread has started yet.
    explicit Runtime(std::size_t workers);
    ~Runtime() { shutdown(); }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts `task` on its own thread. When the system refuses the thread, runs the task here, to
    // its end: requests then wait for the index, but they find it whole.
    void spawn(std::function<void(std::stop_token)> task);
    void shutdown();
    std::size_t parse_workers() const { return parse_workers_; }

private:
    std::size_t configured_workers_;
    std::size_t parse_workers_;
    std::stop_source stop_;
    Thread background_;
};

}  // namespace vesk
