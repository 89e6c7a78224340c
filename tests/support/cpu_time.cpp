/*
 * Reads the calling thread's CPU clock and returns seconds plus nanoseconds as one nanosecond
 * count.
 */
#include "support/cpu_time.hpp"

#include <time.h>

namespace vesk::testing {

std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace vesk::testing
