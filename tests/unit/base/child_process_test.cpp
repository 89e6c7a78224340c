#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/child_process.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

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

// A child dropped unread must neither keep its owner waiting, though it would write forever,
// nor stay behind as a zombie.
TEST(ChildProcessTest, DroppedChildIsReaped) {
    TempWorkspace workspace;
    {
        auto child = start_child_process("sh", {"-c", "echo $$ > pid; exec yes"}, workspace.str());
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
