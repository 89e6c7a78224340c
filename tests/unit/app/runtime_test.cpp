/*
 * Checks how Runtime behaves when it cannot start a thread or is asked for more workers than
 * passes may use, comparing the warnings it writes to captured stderr.
 */
#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>

#include "base/logger.hpp"
#include "support/daemon_driver.hpp"
#include "support/stderr_capture.hpp"

namespace vesk {
namespace {

// With no thread for it, the task runs before spawn returns: requests wait for the index, but
// the index is built.
TEST(RuntimeTest, WithNoThreadForTheTaskItRunsBeforeSpawnReturns) {
    // The default filter lets these WARN lines reach stderr whatever an earlier test installed.
    log::install(log::Filter::default_filter(), false);
    const testing::StderrCapture capture;
    Runtime runtime(4);
    bool ran = false;
    {
        const ThreadStartLimit no_threads(0);
        runtime.spawn([&](std::stop_token) { ran = true; });
        // Checked right after spawn, with no shutdown yet, so the task ran on the calling thread.
        EXPECT_TRUE(ran);
    }
    runtime.shutdown();
    EXPECT_EQ(testing::log_without_times(capture.text()),
              "WARN  vesk_daemon] Indexing before serving requests: Failed to start a thread: Resource temporarily "
              "unavailable (os error 11)\n");
}

TEST(RuntimeTest, PassesUseAtMostTheirShareOfWorkersAndSaySo) {
    log::install(log::Filter::default_filter(), false);
    const testing::StderrCapture capture;
    Runtime runtime(256);
    // 256 is above kMostParseWorkers, which the expected warning shows is 64.
    EXPECT_EQ(runtime.parse_workers(), kMostParseWorkers);
    std::atomic<bool> ran{false};
    runtime.spawn([&](std::stop_token) { ran = true; });
    runtime.shutdown();
    EXPECT_TRUE(ran);
    EXPECT_EQ(testing::log_without_times(capture.text()),
              "WARN  vesk_daemon] 256 worker threads asked for; passes use at most 64\n");
    // Asking for exactly the cap gives the cap.
    EXPECT_EQ(Runtime(kMostParseWorkers).parse_workers(), kMostParseWorkers);
}

}  // namespace
}  // namespace vesk
