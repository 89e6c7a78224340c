#include "base/cpu_time_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/cpu_time.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

using testing::thread_cpu_time;

bool is_set(std::size_t& flag) { return std::atomic_ref<std::size_t>(flag).load() != 0; }

// A thread that waits far longer than its budget keeps it; once it works through the budget it
// is cancelled, soon after.
TEST(CpuTimeWatchTest, WaitingCostsNothingAndWorkPastTheBudgetIsCancelled) {
    constexpr auto kBudget = 100ms;
    std::size_t flag = 0;
    const std::chrono::nanoseconds started = thread_cpu_time();
    const CpuTimeWatch watch(flag, kBudget);
    ASSERT_TRUE(watch.watched());

    std::this_thread::sleep_for(kBudget * 5);
    EXPECT_FALSE(is_set(flag));

    // Bounded in elapsed time, however slowly this thread is given the CPU.
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!is_set(flag) && std::chrono::steady_clock::now() < give_up) {
    }
    const std::chrono::nanoseconds used = thread_cpu_time() - started;
    ASSERT_TRUE(is_set(flag));
    EXPECT_GE(used, kBudget);
    EXPECT_LT(used, kBudget + 1s);
}

// Watches end with their owners: a later watch on the same flag starts from nothing.
TEST(CpuTimeWatchTest, EachWatchCountsFromItsOwnStart) {
    std::size_t flag = 0;
    const auto spin_for = [](std::chrono::nanoseconds cpu) {
        const std::chrono::nanoseconds until = thread_cpu_time() + cpu;
        while (thread_cpu_time() < until) {
        }
    };
    for (int round = 0; round < 3; ++round) {
        const CpuTimeWatch watch(flag, 300ms);
        spin_for(100ms);
    }
    EXPECT_FALSE(is_set(flag));
}

}  // namespace
}  // namespace vesk
