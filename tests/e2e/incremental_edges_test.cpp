/*
 * Checks that the call edges a running daemon keeps, after a run of file edits, restarts and
 * indexFile or removeFile requests, match those of a fresh daemon indexing the final tree. The
 * fixture holds the workspace and the current daemon. run either applies a tree step, restarts the
 * daemon, or sends the matching request. The test then copies the workspace without its state
 * folder to a fresh one, starts a clean daemon there, and compares the same three replies.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/temp_workspace.hpp"
#include "support/tree_steps.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

// Both lib variants define helper, so a tree holding both has two candidates for main's call,
// which the SecondDefinition rows rely on.
constexpr const char* kLib = "def helper():\n    return 1\n";
constexpr const char* kLibB = "def helper():\n    return 2\n";
constexpr const char* kCaller = "def main():\n    return helper()\n";


struct EdgeCase {
    const char* name;
    std::vector<TreeStep> actions;
    // Only the row that leaves both definitions on disk after a restart expects no link.
    bool linked;  // whether a clean index links main to helper
};

// The replies that tell where main's call goes, and how many edges the index holds.
std::vector<std::string> answers(Daemon& daemon) {
    // The ids are fixed, so the replies of the two daemons compare as whole strings.
    return {
        daemon.request(R"({"jsonrpc":"2.0","id":90,"method":"tools/call","params":{"name":"get_dependencies",)"
                       R"("arguments":{"name":"main","direction":"out"}}})"),
        daemon.request(R"({"jsonrpc":"2.0","id":91,"method":"tools/call","params":{"name":"get_dependencies",)"
                       R"("arguments":{"name":"helper","direction":"in"}}})"),
        daemon.request(R"({"jsonrpc":"2.0","id":92,"method":"getStats"})"),
    };
}

std::unique_ptr<Daemon> started(const TempWorkspace& workspace) {
    auto daemon = std::make_unique<Daemon>(workspace.str());
    // Callers use the daemon only after this log line, so requests never race the initial
    // indexing.
    EXPECT_TRUE(daemon->wait_for_log("TF-IDF index built")) << daemon->stderr_text();
    return daemon;
}

class IncrementalEdgesTest : public ::testing::TestWithParam<EdgeCase> {
protected:
    void run(const TreeStep& step) {
        // change_tree takes the steps that only touch files on disk; only restarts and requests
        // are left for the code below.
        if (change_tree(workspace, step)) return;
        if (step.op == TreeStep::Op::Restart) {
            // The old daemon must exit cleanly before a new one opens the same state folder.
            EXPECT_EQ(daemon->finish().status, 0);
            daemon = started(workspace);
            return;
        }
        // An editor names the file it saved by its absolute path, and the one it deleted as the
        // workspace knows it.
        const bool index = step.op == TreeStep::Op::IndexFile;
        // For example, index_file("lib2.py") sends "<workspace>/lib2.py", while
        // remove_file("lib.py") sends "lib.py" as given.
        const std::string path = index ? workspace.str() + "/" + step.path : std::string(step.path);
        const std::string reply =
            daemon->request(R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(index ? "indexFile" : "removeFile") +
                            R"(","params":{"path":")" + path + R"("}})");
        EXPECT_NE(reply.find(R"("status":"ok")"), std::string::npos) << reply;
    }

    TempWorkspace workspace;
    std::unique_ptr<Daemon> daemon;
};

// Over the protocol, after the actions, the daemon answers as a fresh daemon on a copy of the
// final tree does, line for line.
TEST_P(IncrementalEdgesTest, AnswersAsAFreshDaemonOnTheFinalTree) {
    // Gives the workspace a state folder before the first start.
    workspace.write(".vesk/.keep", "");
    daemon = started(workspace);
    for (const TreeStep& step : GetParam().actions) {
        run(step);
        // A failed step leaves the index in an unknown state, so comparing against a fresh daemon
        // would mean nothing.
        if (HasFailure()) return;
    }
    const std::vector<std::string> incremental = answers(*daemon);

    TempWorkspace fresh;
    for (const auto& entry : fs::directory_iterator(workspace.path())) {
        // The state folder is left behind, so the clean daemon builds its index from the files
        // alone.
        if (entry.path().filename() != ".vesk") fs::copy(entry.path(), fresh.path() / entry.path().filename());
    }
    auto clean = started(fresh);
    EXPECT_EQ(incremental, answers(*clean));
    // Checked beside the equality, since two daemons that both lose the edge would still agree.
    EXPECT_EQ(incremental[0].find("helper") != std::string::npos, GetParam().linked) << incremental[0];
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, IncrementalEdgesTest,
    ::testing::Values(
        EdgeCase{"RenamedThroughRequests",
                 {write("lib.py", kLib), write("a.py", kCaller), restart(), rename("lib.py", "lib2.py"),
                  index_file("lib2.py"), remove_file("lib.py")},
                 true},
        EdgeCase{"RemovedThenIndexedAgainUnchanged",
                 {write("lib.py", kLib), write("a.py", kCaller), restart(), remove_file("lib.py"),
                  index_file("lib.py")},
                 true},
        EdgeCase{"DeletedThenCreatedAgainAcrossRestarts",
                 {write("lib.py", kLib), write("a.py", kCaller), restart(), erase("lib.py"), restart(),
                  write("lib.py", kLib), restart()},
                 true},
        EdgeCase{"DefinitionAddedAfterItsCaller", {write("a.py", kCaller), restart(), write("lib.py", kLib),
                                                   index_file("lib.py")},
                 true},
        EdgeCase{"SecondDefinitionRemovedByRequest",
                 {write("lib.py", kLib), write("lib_b.py", kLibB), write("a.py", kCaller), restart(),
                  erase("lib_b.py"), remove_file("lib_b.py")},
                 true},
        EdgeCase{"SecondDefinitionAddedAcrossARestart",
                 {write("lib.py", kLib), write("a.py", kCaller), restart(), write("lib_b.py", kLibB), restart()},
                 false}),
    NamedCase());

}  // namespace
}  // namespace vesk::testing
