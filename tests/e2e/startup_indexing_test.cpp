/*
 * Starts the daemon on temporary workspaces and checks the start-up indexing pass through its log
 * lines and the rows it leaves in .vesk/index.db. start_and_index runs one whole start up to the
 * search build and hands back the log with times stripped, so the tests can match messages exactly
 * and start the same workspace again to see what a later start re-parses. The cases cover an
 * unchanged second start, additional paths from the config, an empty root falling back to the
 * working directory, and worker counts under an address-space limit, each count given as a
 * WorkerCountCase.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

// Starts the daemon, waits for the search build and returns the log without times.
std::string start_and_index(const std::string& root) {
    Daemon daemon(root);
    // The empty-workspace log shows this line after the pass summary, so waiting for it means the
    // returned log holds both the pass and the engine lines.
    EXPECT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    const DaemonExit exit = daemon.finish();
    EXPECT_EQ(exit.status, 0);
    return log_without_times(exit.err);
}

TEST(StartupIndexingTest, SecondStartParsesNothingAndStillBuildsTheEngine) {
    TempWorkspace workspace;
    workspace.write("src/app.py", "def start():\n    return run()\n\ndef run():\n    pass\n");
    workspace.write("docs/guide.md", "# Guide\n\nRead me.\n");
    const std::string first = start_and_index(workspace.str());
    // 2/2 counts both the Python and the Markdown file as parsed on this first start.
    EXPECT_NE(first.find("Initial indexing complete: indexed 2/2 files, 3 symbols\n"), std::string::npos) << first;
    EXPECT_NE(first.find("TF-IDF index built: 3 symbols\n"), std::string::npos);
    const std::string second = start_and_index(workspace.str());
    // Nothing changed between starts, so no file is parsed again and no symbol is newly stored,
    // yet the engine still reports 3 symbols, built from what the index already holds.
    EXPECT_NE(second.find("Initial indexing complete: indexed 0/2 files, 0 symbols\n"), std::string::npos) << second;
    EXPECT_NE(second.find("TF-IDF index built: 3 symbols\n"), std::string::npos);
}

TEST(StartupIndexingTest, AdditionalPathsStayIndexedOnEveryStart) {
    TempWorkspace workspace;
    TempWorkspace first_extra;
    TempWorkspace second_extra;
    workspace.write("main.py", "def root_symbol():\n    pass\n");
    first_extra.write("lib/one.py", "def first_symbol():\n    pass\n");
    second_extra.write("two.py", "def second_symbol():\n    pass\n");
    // A path that does not exist sits between the two real trees; the second tree must still be
    // indexed after it.
    workspace.write(".vesk/config.json", "{\"additional_paths\": [\"" + first_extra.str() + "\", \"/no/such/tree\", \"" +
                                             second_extra.str() + "\"]}");
    const auto db = workspace.path() / ".vesk" / "index.db";
    // Three starts show the extra trees are kept on each start, not dropped once a start finds
    // them unchanged.
    for (int start = 0; start < 3; ++start) {
        const std::string log = start_and_index(workspace.str());
        EXPECT_NE(log.find("Indexing additional path: " + first_extra.str() + "\n"), std::string::npos) << log;
        // Each file is stored relative to the tree it came from: lib/one.py from the first extra
        // tree and two.py from the second, next to main.py from the root.
        EXPECT_EQ(query_rows(db, "SELECT path FROM files ORDER BY path"), "lib/one.py|\nmain.py|\ntwo.py|\n") << start;
        EXPECT_NE(log.find("TF-IDF index built: 3 symbols\n"), std::string::npos) << log;
    }
    // A file deleted from an additional tree must lose its row on the next start, just as one in
    // the root would.
    fs::remove(second_extra.path() / "two.py");
    start_and_index(workspace.str());
    EXPECT_EQ(query_rows(db, "SELECT path FROM files ORDER BY path"), "lib/one.py|\nmain.py|\n");
}

TEST(StartupIndexingTest, EmptyRootIndexesTheWorkingDirectory) {
    TempWorkspace workspace;
    workspace.write("a.py", "def only():\n    pass\n");
    // The root argument is empty and the variable is set to the empty text, so the daemon's
    // working directory is the only place left to index.
    Daemon daemon("", DaemonOptions{.cwd = workspace.str(), .env = {{"VESK_WORKSPACE_ROOT", ""}}});
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built"));
    const std::string log = log_without_times(daemon.finish().err);
    EXPECT_NE(log.find("Initial indexing complete: indexed 1/1 files, 1 symbols\n"), std::string::npos) << log;
    EXPECT_EQ(query_rows(workspace.path() / ".vesk" / "index.db", "SELECT path FROM files"), "a.py|\n");
}

// Go packages whose functions call across files, so that a pass stores nodes and edges.
void write_calling_workspace(const TempWorkspace& workspace) {
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        // For i = 0 the body is just "return G0()"; for i = 2 it is "return F1() + G2()", giving
        // one cross-file call per file after the first.
        const std::string previous = i == 0 ? "" : fmt::format("F{}() + ", i - 1);
        workspace.write("pkg/f" + n + ".go", "package pkg\n\nfunc F" + n + "() int {\n\treturn " + previous + "G" +
                                                 n + "()\n}\n\nfunc G" + n + "() int { return " + n + " }\n");
    }
}

struct WorkerCountCase {
    std::string name;
    int workers;
    // Whether the daemon must log that the asked-for count was cut down to 64.
    bool clamped;
};

class AddressSpaceLimitTest : public ::testing::TestWithParam<WorkerCountCase> {};

// Under the address-space limit that sandboxes and CI runners set, a worker count that the machine
// cannot give every thread its full reserve for still indexes the whole workspace.
TEST_P(AddressSpaceLimitTest, UnderAnAddressSpaceLimitTheIndexIsComplete) {
    TempWorkspace workspace;
    write_calling_workspace(workspace);
    // The limit is 3,000,000 KiB, that is 3,072,000,000 bytes of address space for the daemon
    // process.
    Daemon daemon(workspace.str(),
                  DaemonOptions{.cwd = workspace.str(),
                                .env = {{"VESK_WORKER_THREADS", std::to_string(GetParam().workers)}},
                                .address_space_limit = std::uint64_t{3'000'000} * 1024});
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    const DaemonExit exit = daemon.finish();
    EXPECT_EQ(exit.status, 0);
    const std::string log = log_without_times(exit.err);
    EXPECT_NE(log.find("INFO  vesk_daemon] Initial indexing complete: indexed 300/300 files, 600 symbols\n"),
              std::string::npos)
        << log;
    const std::string clamp_line = "WARN  vesk_daemon] " + std::to_string(GetParam().workers) +
                                   " worker threads asked for; passes use at most 64\n";
    // Of the three counts only 256 must draw the clamp warning; 1 and 64 pass through unchanged.
    EXPECT_EQ(log.find(clamp_line) != std::string::npos, GetParam().clamped) << log;
    // A pass that logged a failure and still finished would otherwise go unseen here.
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    const SqliteReader db(workspace.path() / ".vesk" / "index.db");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM nodes"), 600);
    // Each F calls its own G and, but for the first, the F before it.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM edges"), 599);
}

INSTANTIATE_TEST_SUITE_P(WorkerCounts, AddressSpaceLimitTest,
                         ::testing::Values(WorkerCountCase{"One", 1, false}, WorkerCountCase{"SixtyFour", 64, false},
                                           WorkerCountCase{"TwoHundredFiftySix", 256, true}),
                         NamedCase());

}  // namespace
}  // namespace vesk::testing
