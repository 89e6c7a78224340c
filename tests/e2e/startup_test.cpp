/*
 * Runs the daemon from start to stop in temporary workspaces and checks its exit status, standard
 * output, start-up log and index database. The cases cover closed input, an empty workspace, a
 * second start that leaves the database unchanged, how the workspace root is picked from
 * VESK_WORKSPACE_ROOT and WORKSPACE_ROOT, refusal when .vesk or index.db is the wrong kind of
 * entry, the optional backtrace, and which VESK_WORKER_THREADS and VESK_LOG values are taken. Each
 * parameter struct (RootCase, WorkerCase, LogCase) runs the daemon once with its own environment.
 * Logs are compared with times removed, so most expectations are exact whole-log texts.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

// Expected error logs begin with this banner, so they also show that the error is reported after
// start-up logging began.
constexpr const char* kStarting = "INFO  vesk_daemon] vesK daemon starting\n";

// Every schema entry and every row of every table, as text.
std::string dump_database(const fs::path& path) {
    // Schema entries are sorted by name so two dumps of the same database compare equal; the four
    // tables follow in a fixed order.
    std::string text = query_rows(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (const char* table : {"files", "nodes", "edges", "metadata"}) {
        text += query_rows(path, std::string("SELECT * FROM ") + table);
    }
    return text;
}

TEST(StartupTest, ClosedInputStillStartsAndStops) {
    TempWorkspace workspace;
    // Empty input closes stdin at once: the server must still start and stop cleanly, print
    // nothing on stdout, and leave index.db behind.
    const DaemonExit exit = run_daemon(workspace.str(), "");
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.out, "");
    const std::string log = log_without_times(exit.err);
    EXPECT_NE(log.find("MCP server started (listening on stdin/stdout)\n"), std::string::npos);
    EXPECT_NE(log.find("INFO  vesk_daemon] MCP server stopped\n"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(workspace.path() / ".vesk" / "index.db"));
}

TEST(StartupTest, EmptyWorkspaceIndexesNothingAndBuildsAnEmptyEngine) {
    TempWorkspace workspace;
    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built"));
    const std::string log = log_without_times(daemon.finish().err);
    // One search for the three lines together means they must come in this order with nothing
    // between them: 0/0 files and an engine of 0 symbols.
    EXPECT_NE(log.find("INFO  vesk_daemon] Starting initial workspace indexing...\n"
                       "INFO  vesk_daemon] Initial indexing complete: indexed 0/0 files, 0 symbols\n"
                       "INFO  vesk_daemon] TF-IDF index built: 0 symbols\n"),
              std::string::npos)
        << log;
}

TEST(StartupTest, SecondStartChangesNothingInTheIndex) {
    TempWorkspace workspace;
    ASSERT_EQ(run_daemon(workspace.str(), "").status, 0);
    const std::string first = dump_database(workspace.path() / ".vesk" / "index.db");
    // The metadata table holds tokens_sent at 0 after the first start; comparing the whole dump
    // after the second start catches any counter or row that a start rewrites.
    EXPECT_NE(first.find("tokens_sent|0|"), std::string::npos) << first;
    ASSERT_EQ(run_daemon(workspace.str(), "").status, 0);
    EXPECT_EQ(dump_database(workspace.path() / ".vesk" / "index.db"), first);
}

struct RootCase {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string relative_root;  // where .vesk must appear, relative to the working directory
    // The root exactly as printed after "GraphDB initialized:", which is empty when the variable
    // is set to the empty text.
    std::string logged_root;
};

class RootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootTest, ChoosesTheWorkspaceRoot) {
    TempWorkspace cwd;
    DaemonOptions options;
    options.cwd = cwd.str();
    options.env = GetParam().env;
    const std::string root = cwd.str();
    Daemon daemon(root, options);
    // No request is sent; finishing at once is enough to get the start-up log and the created
    // database.
    const DaemonExit exit = daemon.finish();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_NE(log_without_times(exit.err).find("GraphDB initialized: " + GetParam().logged_root + "\n"),
              std::string::npos)
        << exit.err;
    // .vesk must appear under the working directory joined with the relative root, so relative
    // roots resolve against the working directory and "." lands in it directly.
    EXPECT_TRUE(fs::is_regular_file(cwd.path() / GetParam().relative_root / ".vesk" / "index.db"));
}

// Unset with no fallback gives "."; an empty VESK_WORKSPACE_ROOT beats WORKSPACE_ROOT; invalid
// UTF-8 counts as unset; missing folders are created; and "file:ws?mode=ro" is taken as a literal
// folder name, not opened as a URI.
INSTANTIATE_TEST_SUITE_P(
    Roots, RootTest,
    ::testing::Values(
        RootCase{"NeitherVariable", {{"VESK_WORKSPACE_ROOT", std::nullopt}}, ".", "."},
        RootCase{"EmptyWinsOverFallback", {{"VESK_WORKSPACE_ROOT", ""}, {"WORKSPACE_ROOT", "other"}}, ".", ""},
        RootCase{"Fallback", {{"VESK_WORKSPACE_ROOT", std::nullopt}, {"WORKSPACE_ROOT", "ws"}}, "ws", "ws"},
        RootCase{"InvalidUnicodeIsUnset",
                 {{"VESK_WORKSPACE_ROOT", "bad\xFF"}, {"WORKSPACE_ROOT", "fallback"}},
                 "fallback",
                 "fallback"},
        RootCase{"MissingRootIsCreated", {{"VESK_WORKSPACE_ROOT", "new/deep/root"}}, "new/deep/root",
                 "new/deep/root"},
        RootCase{"UriLikeRootIsAPlainPath", {{"VESK_WORKSPACE_ROOT", "file:ws?mode=ro"}}, "file:ws?mode=ro",
                 "file:ws?mode=ro"}),
    testing::NamedCase());

// The empty root text names the working directory for the path guard too, by relative and by
// absolute path.
TEST(StartupTest, EmptyRootServesTheFilesOfTheWorkingDirectory) {
    TempWorkspace cwd;
    cwd.write("x.txt", "abcdefg\n");
    Daemon daemon(cwd.str(), DaemonOptions{.cwd = cwd.str(), .env = {{"VESK_WORKSPACE_ROOT", ""}}});
    // x.txt is 8 characters with its newline and compresses to 7, one character saved out of 8,
    // which is 12.5% and reported as "12%".
    const std::string result =
        R"("jsonrpc":"2.0","result":{"compressed_chars":7,"compressed_text":"abcdefg","compression_rate":"12%",)"
        R"("original_chars":8}})";
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":1,"method":"compressFile","params":{"path":"x.txt"}})"),
              R"({"id":1,)" + result);
    // The absolute path under the working directory must give the same reply as the relative one,
    // only the id differing.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":2,"method":"compressFile","params":{"path":")" +
                             (cwd.path() / "x.txt").string() + R"("}})"),
              R"({"id":2,)" + result);
    EXPECT_EQ(daemon.finish().status, 0);
}

TEST(StartupTest, VeskThatIsAFileFailsWithAMessageThatNamesIt) {
    TempWorkspace workspace;
    // With .vesk a regular file the daemon exits with 1, writes nothing to stdout, and logs one
    // error naming the full path after the banner.
    workspace.write(".vesk", "not a folder");
    const DaemonExit exit = run_daemon(workspace.str(), "");
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(log_without_times(exit.err), std::string(kStarting) + "Error: Refused " + workspace.str() +
                                               "/.vesk: it is a regular file, not a folder\n");
}

// Only the value 1 switches capture on; the trace is the stack where the error was made, after
// the description and its causes.
TEST(StartupTest, StackBacktraceFollowsTheReportOnlyWhenSwitchedOn) {
    // Only "1" must add the backtrace; "0", unset and empty all give the plain report.
    const std::optional<std::string> values[] = {"1", "0", std::nullopt, ""};
    for (const auto& value : values) {
        TempWorkspace workspace;
        // 4096 bytes of 'x' are not an SQLite file, so opening it fails with the library's code
        // 26, shown under "Caused by:".
        workspace.write(".vesk/index.db", std::string(4096, 'x'));
        const DaemonExit exit =
            run_daemon(workspace.str(), "", DaemonOptions{.cwd = "", .env = {{"VESK_BACKTRACE", value}}});
        const std::string log = log_without_times(exit.err);
        const std::string expected = std::string(kStarting) + "Error: Index database " + workspace.str() +
                                     "/.vesk/index.db cannot be read (file is not a database): delete it and its "
                                     "-wal and -shm files to index the workspace afresh\n\nCaused by:\n" +
                                     "    Error code 26: File opened that is not a database file\n";
        EXPECT_EQ(exit.status, 1);
        // Without capture the whole log must equal the report; with it the report is a prefix
        // followed by the first stack frame.
        if (value != "1") {
            EXPECT_EQ(log, expected) << value.value_or("<unset>");
            continue;
        }
        EXPECT_TRUE(log.starts_with(expected + "\nStack backtrace:\n 0# ")) << log;
        // The stack reaches down to the open that failed.
        EXPECT_NE(log.find("vesk::GraphDB::open"), std::string::npos) << log;
    }
}

// A folder where the database belongs is refused before the library is asked to open it.
TEST(StartupTest, DatabaseThatIsAFolderIsRefusedByName) {
    TempWorkspace workspace;
    // A folder in the place of index.db must be refused with its own message rather than left to
    // the database library.
    fs::create_directories(workspace.path() / ".vesk" / "index.db");
    const DaemonExit exit = run_daemon(workspace.str(), "");
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(log_without_times(exit.err), std::string(kStarting) + "Error: Refused " + workspace.str() +
                                               "/.vesk/index.db: it is a folder, not a regular file\n");
}

struct WorkerCase {
    std::string value;
    // Expected exit status: 0 for an accepted value, 101 for a rejected one.
    int status;
};

class WorkerCountTest : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(WorkerCountTest, OnlyWholeNumbersAboveZeroStart) {
    TempWorkspace workspace;
    const DaemonExit exit =
        run_daemon(workspace.str(), "", DaemonOptions{.cwd = "", .env = {{"VESK_WORKER_THREADS", GetParam().value}}});
    EXPECT_EQ(exit.status, GetParam().status) << exit.err;
    // A rejected value must be named in the error and reported before the starting banner, so the
    // value is checked before logging starts.
    if (GetParam().status == 101) {
        EXPECT_NE(exit.err.find("VESK_WORKER_THREADS"), std::string::npos);
        EXPECT_EQ(exit.err.find("vesK daemon starting"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, WorkerCountTest,
                         ::testing::Values(WorkerCase{"4", 0}, WorkerCase{"1", 0}, WorkerCase{"0", 101},
                                           WorkerCase{"-2", 101}, WorkerCase{"two", 101}, WorkerCase{"", 101},
                                           WorkerCase{"3.5", 101}, WorkerCase{"\xFF", 101}),
                         testing::NumberedCase<&WorkerCase::value>());

struct LogCase {
    const char* name;
    std::string filter;
    std::string expected;  // the log without times
};

class LogFilterTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogFilterTest, FiltersTheStartupLog) {
    TempWorkspace workspace;
    const DaemonExit exit =
        run_daemon(workspace.str(), "", DaemonOptions{.cwd = "", .env = {{"VESK_LOG", GetParam().filter}}});
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(log_without_times(exit.err), GetParam().expected);
}

// The start-up log has only INFO lines, so "off" and "error" show nothing, and a filter for
// another target hides every vesk_daemon line. A spec with too many slashes is dropped whole with
// a warning and nothing else follows; in "loud" only that level is refused, so info still applies
// and the text after the slash keeps just the starting line; "info/server" keeps only the two
// lines containing "server".
INSTANTIATE_TEST_SUITE_P(
    Filters, LogFilterTest,
    ::testing::Values(
        LogCase{"Off", "off", ""}, LogCase{"ErrorOnly", "error", ""},
        LogCase{"OtherTargetOnly", "vesk_daemon::mcp=debug", ""},
        LogCase{"TooManySlashes", "info/a/b", "warning: invalid logging spec 'info/a/b' (too many '/'s), ignoring it\n"},
        LogCase{"BadLevel", "info,vesk_daemon=loud/starting",
                "warning: invalid logging spec 'loud', ignoring it\n" + std::string(kStarting)},
        LogCase{"Regex", "info/server", "INFO  vesk_daemon] MCP server started (listening on stdin/stdout)\n"
                                         "INFO  vesk_daemon] MCP server stopped\n"}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk::testing
