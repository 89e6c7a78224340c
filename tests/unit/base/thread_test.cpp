#include "base/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <stdexcept>

#include "base/background_task.hpp"

namespace vesk {
namespace {

// The stack a thread gets is the one asked for, not the system's default of the stack limit:
// hundreds of threads must fit an address-space limit.
TEST(ThreadTest, AThreadGetsTheStackItAskedFor) {
    std::size_t stack_bytes = 0;
    {
        auto thread = start_thread([&] {
            pthread_attr_t attributes;
            ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
            ::pthread_attr_getstacksize(&attributes, &stack_bytes);
            ::pthread_attr_destroy(&attributes);
        });
        ASSERT_TRUE(thread) << thread.error().message();
    }
    EXPECT_EQ(stack_bytes, kWorkerStackBytes);
}

TEST(ThreadTest, AStartTheSystemRefusesIsAnErrorAndTheWorkIsNotRun) {
    const ThreadStartLimit one_start(1);
    bool second_ran = false;
    auto first = start_thread([] {});
    auto second = start_thread([&] { second_ran = true; });
    ASSERT_TRUE(first);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Failed to start a thread: Resource temporarily unavailable (os error 11)");
    first->join();
    EXPECT_FALSE(second_ran);
}

// Without a thread the task's work runs at once, and its fault still comes out of wait().
TEST(BackgroundTaskTest, WithNoThreadToBeHadTheWorkRunsAtOnce) {
    const ThreadStartLimit no_threads(0);
    int runs = 0;
    BackgroundTask task([&] {
        ++runs;
        throw std::runtime_error("work failed");
    });
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(task.wait(), std::runtime_error);
}

}  // namespace
}  // namespace vesk
