#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/git_process.hpp"
#include "support/processes.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPipelineRequest = R"({"jsonrpc":"2.0","id":1,"method":"run_pipeline","params":{"task":"notes"}})";

// A place below .git that git reads before it lists anything, planted as a FIFO no one writes.
struct BlockedCase {
    const char* name;
    const char* place;
    void (*prepare)(const TempWorkspace& workspace) = nullptr;
};

void include_config(const TempWorkspace& workspace) {
    std::ofstream(workspace.path() / ".git/config", std::ios::app) << "[include]\n\tpath = included.config\n";
}

// A repository with one change, in which git blocks on the case's FIFO; the git processes the
// daemon started are ended by each test in any case, so that none outlives a failing one.
class BlockedGitTest : public ::testing::TestWithParam<BlockedCase> {
protected:
    void SetUp() override {
        workspace.write("notes.txt", "first\n");
        git({"init", "-q"});
        git({"add", "notes.txt"});
        git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"});
        workspace.write("notes.txt", "second\n");
        plant(GetParam());
    }

    // Only a git still there: its id cannot have been given to another process.
    void TearDown() override {
        for (pid_t pid : started_git) {
            const std::optional<ProcessState> state = read_process_state(pid);
            if (!state || state->state == 'Z') continue;
            ::kill(state->group == pid ? -pid : pid, SIGKILL);
        }
    }

    void git(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-C", workspace.str()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ASSERT_TRUE(run_git(all, home.str()));
    }

    void plant(const BlockedCase& c) {
        if (c.prepare != nullptr) c.prepare(workspace);
        const fs::path place = workspace.path() / ".git" / c.place;
        fs::remove(place);
        ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    }

    // Starts run_pipeline and waits for the git it blocks on.
    pid_t start_blocked_pipeline(Daemon& daemon) {
        EXPECT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
        daemon.send(kPipelineRequest);
        const std::optional<pid_t> child = wait_for_child_of(daemon.pid(), 20s);
        EXPECT_TRUE(child) << "run_pipeline started no git";
        if (child) started_git.push_back(*child);
        return child.value_or(-1);
    }

    TempWorkspace workspace;
    TempWorkspace home;
    std::vector<pid_t> started_git;
};

// Once the host has closed standard input, the daemon ends git, answers as when git fails, and
// exits: well before git's time limit would have ended it.
TEST_P(BlockedGitTest, ClosingStandardInputEndsGitAndTheDaemon) {
    Daemon daemon(workspace.str());
    const pid_t git = start_blocked_pipeline(daemon);
    ASSERT_GT(git, 0);
    const DaemonExit exit = daemon.finish_within(5s);
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_NE(exit.out.find(R"("git_diff_boosted":0)"), std::string::npos) << exit.out;
    EXPECT_TRUE(wait_until_ended(git, 10s));
    EXPECT_EQ(live_members_of_group(git), std::vector<pid_t>{});
}

// A daemon killed outright cleans nothing up; git, blocked for good, must end with it.
TEST_P(BlockedGitTest, KilledDaemonLeavesNoGit) {
    Daemon daemon(workspace.str());
    const pid_t git = start_blocked_pipeline(daemon);
    ASSERT_GT(git, 0);
    const std::vector<pid_t> children = live_children_of(daemon.pid());
    EXPECT_EQ(daemon.kill_now(), 128 + SIGKILL);
    for (pid_t child : children) {
        EXPECT_TRUE(wait_until_ended(child, 10s)) << "git " << child << " outlived the daemon";
        EXPECT_EQ(live_members_of_group(child), std::vector<pid_t>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Places, BlockedGitTest,
                         ::testing::Values(BlockedCase{"Head", "HEAD"}, BlockedCase{"CommonDir", "commondir"},
                                           BlockedCase{"IncludedConfig", "included.config", include_config}),
                         NamedCase());

// The real time limit: run_pipeline answers as when git fails, get_git_diff_context with the
// limit's error, each in turn, and the daemon serves on.
TEST(BlockedGitTimeLimitTest, RequestsAreAnsweredAfterGitsTimeLimit) {
    TempWorkspace workspace;
    TempWorkspace home;
    workspace.write("notes.txt", "first\n");
    ASSERT_TRUE(run_git({"-C", workspace.str(), "init", "-q"}, home.str()));
    ASSERT_TRUE(run_git({"-C", workspace.str(), "add", "notes.txt"}, home.str()));
    ASSERT_TRUE(run_git({"-C", workspace.str(), "-c", "user.name=t", "-c", "user.email=t@example.com", "commit",
                         "-q", "-m", "first"},
                        home.str()));
    workspace.write("notes.txt", "second\n");
    fs::remove(workspace.path() / ".git/HEAD");
    ASSERT_EQ(::mkfifo((workspace.path() / ".git/HEAD").c_str(), 0600), 0);

    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    daemon.send(kPipelineRequest);
    daemon.send(R"({"jsonrpc":"2.0","id":2,"method":"get_git_diff_context","params":{"base_ref":"HEAD"}})");
    const std::string pipeline = daemon.read_line(60s);
    EXPECT_TRUE(pipeline.starts_with(R"({"id":1,"jsonrpc":"2.0","result":)")) << pipeline;
    EXPECT_NE(pipeline.find(R"("git_diff_boosted":0)"), std::string::npos) << pipeline;
    EXPECT_EQ(daemon.read_line(60s),
              R"({"error":{"code":-32603,"data":"Failed to run git diff: git did not end within 10 s",)"
              R"("message":"Internal error"},"id":2,"jsonrpc":"2.0"})");
    const DaemonExit exit = daemon.finish_within(30s);
    EXPECT_EQ(exit.status, 0) << exit.err;
}

}  // namespace
}  // namespace vesk::testing
