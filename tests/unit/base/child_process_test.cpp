#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/child_process.hpp"
#include "base/unique_fd.hpp"
#include "support/processes.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::TempWorkspace;

Result<ChildOutput> run_shell(const std::string& script, const std::string& directory = ".") {
    return run_child_process("sh", {"-c", script}, directory);
}

TEST(ChildProcessTest, CapturesBothStreamsAndTheExitCode) {
    auto run = run_shell("printf out; printf err >&2; exit 3");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->standard_output, "out");
    EXPECT_EQ(run->standard_error, "err");
}

// Each stream is far beyond a pipe's buffer, and the child writes standard error first: reading
// one pipe to its end before the other would leave both processes waiting on each other.
TEST(ChildProcessTest, DrainsBothPipesTogether) {
    auto run = run_shell("head -c 1000000 /dev/zero >&2; head -c 2000000 /dev/zero");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->standard_output.size(), 2000000u);
    EXPECT_EQ(run->standard_error.size(), 1000000u);
}

TEST(ChildProcessTest, StandardInputIsEmpty) {
    auto run = run_child_process("cat", {}, ".");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->standard_output, "");
}

TEST(ChildProcessTest, RunsInTheWorkingDirectory) {
    TempWorkspace workspace;
    workspace.write("marker.txt", "here");
    auto run = run_child_process("cat", {"marker.txt"}, workspace.str());
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->standard_output, "here");
}

// Arguments reach the program as they are: nothing is interpreted by a shell.
TEST(ChildProcessTest, ArgumentsAreNotInterpreted) {
    auto run = run_child_process("printf", {"%s|", "$HOME; echo x", "*"}, ".");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->standard_output, "$HOME; echo x|*|");
}

// A given environment is the child's whole environment; without one the child has this process's.
TEST(ChildProcessTest, GivenEnvironmentReplacesTheOwn) {
    const std::string script = "printf '%s|%s' \"${VESK_ONLY-unset}\" \"${HOME-unset}\"";
    auto given = run_child_process("sh", {"-c", script}, ".", std::vector<std::string>{"VESK_ONLY=a=b"});
    ASSERT_TRUE(given) << given.error().message();
    EXPECT_EQ(given->standard_output, "a=b|unset");
    ASSERT_NE(std::getenv("HOME"), nullptr);
    auto own = run_child_process("sh", {"-c", script}, ".");
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(own->standard_output, std::string("unset|") + std::getenv("HOME"));
}

TEST(ChildProcessTest, SignalLeavesNoExitCode) {
    auto run = run_shell("kill -9 $$");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, std::nullopt);
}

TEST(ChildProcessTest, FailsToStartMissingProgramOrDirectory) {
    auto missing = run_child_process("vesk-no-such-program", {}, ".");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to start vesk-no-such-program: No such file or directory (os error 2)");
    EXPECT_FALSE(run_child_process("true", {}, "/vesk/no/such/dir"));
    TempWorkspace workspace;
    workspace.write("plain.txt", "not a program\n");
    auto refused = run_child_process((workspace.path() / "plain.txt").string(), {}, ".");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Failed to start " + (workspace.path() / "plain.txt").string() + ": Permission denied (os error 13)");
}

// A child that never ends, as git does when it opens a FIFO nobody writes, is ended at its time
// limit with everything it started, though what it started keeps the output pipes open.
TEST(ChildProcessTest, TimeLimitEndsTheChildAndWhatItStarted) {
    TempWorkspace workspace;
    auto run = run_child_process("sh", {"-c", "sleep 600 & echo $! > started; printf partial; exec sleep 600"},
                                 workspace.str(), std::nullopt, 300ms);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "sh did not end within 0.3 s");
    const auto started = static_cast<pid_t>(std::stol(workspace.read("started")));
    EXPECT_TRUE(testing::wait_until_ended(started, 10s));
}

// A child that ends within its limit is read whole, though a process it started outlives it
// briefly while holding the pipes.
TEST(ChildProcessTest, ChildEndingWithinItsLimitIsReadWhole) {
    auto run = run_child_process("sh", {"-c", "(sleep 0.2; printf late) & printf early"}, ".", std::nullopt, 10s);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->standard_output, "earlylate");
}

// Makes `descriptor` the watched one for the test's length.
class WatchedInput {
public:
    explicit WatchedInput(int descriptor) { end_children_on_hang_up(descriptor); }
    ~WatchedInput() { end_children_on_hang_up(-1); }
    WatchedInput(const WatchedInput&) = delete;
    WatchedInput& operator=(const WatchedInput&) = delete;
};

TEST(ChildProcessTest, HangUpOfTheWatchedInputEndsTheChild) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    ASSERT_TRUE(write_all(write_end.get(), "unread request\n"));
    WatchedInput watched(read_end.get());

    // While the writer is there, unread input is no hang-up.
    auto open = run_shell("sleep 0.1; printf done");
    ASSERT_TRUE(open) << open.error().message();
    EXPECT_EQ(open->standard_output, "done");

    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(write_end.close());
    });
    auto run = run_child_process("sleep", {"600"}, ".", std::nullopt, 60s);
    closer.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "sleep was ended: the input closed");
    // Nothing was read from the watched input.
    char buffer[64];
    EXPECT_EQ(::read(read_end.get(), buffer, sizeof buffer), 15);

    // A host that closed its input at once still gets what a child gives within the grace.
    auto quick = run_shell("sleep 0.1; printf done");
    ASSERT_TRUE(quick) << quick.error().message();
    EXPECT_EQ(quick->standard_output, "done");
}

// The parent-death signal: a child outlives neither the thread that started it nor, therefore,
// the process, however that ends.
TEST(ChildProcessTest, ChildEndsWithTheThreadThatStartedIt) {
    std::optional<ChildProcess> child;
    std::thread starter([&] {
        auto started = start_child_process("sleep", {"600"}, ".");
        ASSERT_TRUE(started) << started.error().message();
        child.emplace(std::move(*started));
    });
    starter.join();
    ASSERT_TRUE(child);
    auto run = child->finish(60s);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, std::nullopt);
}

// The caller works while the child runs; what the child wrote meanwhile, beyond a pipe's buffer,
// is all there when it is finished.
TEST(ChildProcessTest, StartedChildIsReadWhenFinished) {
    auto child = start_child_process("sh", {"-c", "head -c 300000 /dev/zero; printf err >&2; exit 4"}, ".");
    ASSERT_TRUE(child) << child.error().message();
    auto other = run_shell("printf meanwhile");
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(other->standard_output, "meanwhile");
    auto run = child->finish();
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 4);
    EXPECT_EQ(run->standard_output.size(), 300000u);
    EXPECT_EQ(run->standard_error, "err");
}

// A child dropped unread must neither keep its owner waiting, though it would write forever or
// never end, nor stay behind as a zombie.
TEST(ChildProcessTest, DroppedChildIsReaped) {
    TempWorkspace workspace;
    {
        auto child = start_child_process("sh", {"-c", "echo $$ > pid; exec yes"}, workspace.str());
        auto silent = start_child_process("sleep", {"600"}, workspace.str());
        ASSERT_TRUE(silent) << silent.error().message();
        ASSERT_TRUE(child) << child.error().message();
        while (!workspace.read("pid").ends_with('\n')) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto pid = static_cast<pid_t>(std::stol(workspace.read("pid")));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcessTest, StartFailsForMissingProgram) {
    auto missing = start_child_process("vesk-no-such-program", {}, ".");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to start vesk-no-such-program: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vesk
