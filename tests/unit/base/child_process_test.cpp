#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vesk
