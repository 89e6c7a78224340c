#pragma once

#include <chrono>

namespace vesk::testing {

// The CPU time the calling thread has used so far. Unlike elapsed time it does not grow while the
// thread waits, so bounds on it hold however busy the machine is.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace vesk::testing
