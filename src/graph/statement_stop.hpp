#pragma once

#include <atomic>
#include <chrono>

#include <sqlite3.h>

namespace vesk {

// Bounds the statements of the connections it watches once the daemon is stopping: from then on
// a statement may run for kGrace, after which it ends with SQLITE_INTERRUPT at its next step of
// the database's machine. Ordinary statements end well within the grace, so a pass that stops
// keeps what it wrote; only one that would run on and on is cut short.
class StatementStop {
public:
    static constexpr std::chrono::milliseconds kGrace{1000};

    // REQUIRES: `connection` is closed before this object goes.
    void watch(sqlite3* connection);
    // From any thread; later calls change nothing.
    void request();
    // True once a stop was requested and its grace has run out.
    bool due() const;

private:
    static int on_progress(void* self);

    // Nanoseconds on the steady clock; the largest value while no stop is requested.
    std::atomic<std::chrono::steady_clock::rep> deadline_{std::chrono::steady_clock::duration::max().count()};
};

}  // namespace vesk
