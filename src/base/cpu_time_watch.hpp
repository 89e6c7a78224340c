#pragma once

#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vesk {

// Cancels work that has used up its CPU time. One thread for the whole process looks at the CPU
// clocks of the threads being watched, only as often as one of them could run out, and sets a
// watch's flag once its thread has used its share. Time a thread spends waiting (for a CPU, for
// memory, stopped) does not count, so a busy machine does not cut work short the way elapsed time
// would. The CPU time of the same work still varies with the caches, memory and clock speed the
// thread shares with the rest of the machine, so work that costs about its budget may finish on
// one run and not on the next.
class CpuTimeWatch {
public:
    // Watches the calling thread from now until this object goes: once the thread has used `budget`
    // of CPU time, `flag` is set to 1 from the watching thread (atomically). REQUIRES: `flag`
    // outlives this object, which stays on the calling thread.
    CpuTimeWatch(std::size_t& flag, std::chrono::nanoseconds budget);
    ~CpuTimeWatch();
    CpuTimeWatch(const CpuTimeWatch&) = delete;
    CpuTimeWatch& operator=(const CpuTimeWatch&) = delete;

    // False when the watching thread could not be started: nothing will set the flag.
    bool watched() const { return watched_; }

    // Starts the watching thread now if it does not run yet, so that it exists before the threads
    // it will watch take what room the system has. Returns whether it runs.
    static bool start_watching();

private:
    friend class CpuTimeWatchdog;

    // The CPU time still left; zero or less once the budget is used (or the clock cannot be read).
    std::int64_t nanos_left() const;
    void cancel();

    std::size_t& flag_;
    clockid_t clock_{};
    std::int64_t deadline_nanos_ = 0;
    bool cancelled_ = false;
    bool watched_ = false;
};

}  // namespace vesk
