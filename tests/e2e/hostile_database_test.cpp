/*
 * Starts the daemon on a workspace whose index database another connection changed between two
 * runs, and checks each case either refuses at start-up or serves a ping. Each case indexes the
 * workspace with a first daemon, runs its SQL through tamper, swaps b.py for c.py, then snapshots
 * a separate outside workspace and the index rows before starting a second daemon. A refusing
 * daemon must exit with status 1, print nothing, end its log with the given error and leave the
 * index rows as they were. A serving daemon must answer the ping and log the case's lines in
 * order; both kinds must end within kExitBound.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Once its standard input is closed the daemon ends well within this, whatever its index holds.
constexpr auto kExitBound = 10s;
// Content of a file in the separate outside workspace; the test checks it never shows up on the
// daemon's standard output and that the outside files stay the same.
constexpr const char* kSecret = "outside-secret-5f1c";
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Both tamper and index_rows open the index at this path below the workspace's .vesk directory.
fs::path index_path(const TempWorkspace& workspace) { return workspace.path() / ".vesk" / "index.db"; }

// Runs `sql` on the database file with a connection of the test's own, as another program would.
void tamper(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // The message is copied before sqlite3_free releases it, so the failed assertion below can
    // still print it.
    const std::string error = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << error;
}

// Every file below `root` with its content.
std::map<std::string, std::string> tree_contents(const fs::path& root) {
    // Keyed by full path, so comparing two snapshots catches added, removed or changed files;
    // binary reads keep the bytes exact.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Each query has an ORDER BY, so the same database always gives the same string; the refusing
// cases compare it before and after to show the daemon wrote nothing.
std::string index_rows(const fs::path& path) {
    return query_rows(path, "SELECT type, name, tbl_name FROM sqlite_master ORDER BY rowid") +
           query_rows(path, "SELECT path, hash FROM files ORDER BY path") +
           query_rows(path, "SELECT name, line FROM nodes ORDER BY name") +
           query_rows(path, "SELECT key, value FROM metadata ORDER BY key");
}

// One tampering per case: an empty error selects the serving branch, where log_lines is checked
// instead of the exit error.
struct HostileDatabaseCase {
    const char* name;
    // Run on the index that a daemon left for the workspace, before the daemon starts again.
    std::string sql;
    // The start-up error, or empty when the daemon serves.
    std::string error;
    // Log lines the daemon that serves writes, in this order.
    std::vector<std::string> log_lines = {};
};

class HostileDatabaseTest : public ::testing::TestWithParam<HostileDatabaseCase> {
protected:
    // A daemon that refuses its index ends before it reads the request sent to it.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

// The workspace is indexed once; then the index is tampered with and, so that a second start has
// rows to insert and to delete, one file is replaced by another.
TEST_P(HostileDatabaseTest, RunsNothingOfTheFileAndEndsInTime) {
    const HostileDatabaseCase& row = GetParam();
    TempWorkspace outside;
    outside.write("secret.txt", kSecret);
    TempWorkspace workspace;
    workspace.write("a.py", "def alpha():\n    return 1\n\ndef beta():\n    return 2\n");
    workspace.write("b.py", "def gamma():\n    return 3\n");
    {
        // Scoped so the first daemon has finished and let go of the index before tamper opens it.
        Daemon first(workspace.str());
        ASSERT_TRUE(first.wait_for_log("TF-IDF index built", 60s)) << first.stderr_text();
        ASSERT_EQ(first.finish().status, 0);
    }
    // The tampering comes before the file swap and both snapshots, so index_before holds the
    // tampered rows that a refusing daemon must leave alone.
    tamper(index_path(workspace), row.sql);
    fs::remove(workspace.path() / "b.py");
    workspace.write("c.py", "def delta():\n    return 4\n");
    const auto outside_before = tree_contents(outside.path());
    const std::string index_before = index_rows(index_path(workspace));

    Daemon daemon(workspace.str());
    // The ping is sent before any wait; a refusing daemon may already be gone, which is why the
    // fixture ignores SIGPIPE.
    daemon.send(kPing);
    if (row.error.empty()) {
        EXPECT_TRUE(daemon.wait_for_log("TF-IDF index built", 60s)) << daemon.stderr_text();
    }
    // Timing starts after the build has been logged, so only the shutdown is measured against
    // kExitBound.
    const auto closed = std::chrono::steady_clock::now();
    const DaemonExit exit = daemon.finish_within(kExitBound);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, kExitBound);
    const std::string log = log_without_times(exit.err);

    EXPECT_EQ(tree_contents(outside.path()), outside_before);
    EXPECT_EQ(exit.out.find(kSecret), std::string::npos) << exit.out;
    if (!row.error.empty()) {
        EXPECT_EQ(exit.status, 1) << log;
        EXPECT_EQ(exit.out, "");
        // The error must directly follow the start-up line and end the log, so nothing else was
        // logged in between.
        EXPECT_TRUE(log.ends_with("INFO  vesk_daemon] vesK daemon starting\nError: " + row.error + "\n")) << log;
        EXPECT_EQ(index_rows(index_path(workspace)), index_before);
        return;
    }
    EXPECT_EQ(exit.status, 0) << log;
    // Standard output must hold only the ping's reply and its line feed.
    EXPECT_EQ(exit.out, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
    // Each search starts where the previous line was found, so the lines must appear in the listed
    // order; other log lines may sit between them.
    std::size_t from = 0;
    for (const auto& line : row.log_lines) {
        const std::size_t at = log.find(line + "\n", from);
        EXPECT_NE(at, std::string::npos) << "missing after offset " << from << ": " << line << "\n" << log;
        if (at != std::string::npos) from = at + line.size();
    }
}

// Refusals name the unexpected objects after this prefix as kind and name, comma-separated in the
// order the case created them, such as "view endless, trigger seed".
constexpr const char* kRefused = "Index database holds objects this daemon does not create: ";

// The symbols table made again with a column whose default takes 20 MB; the rows stay.
constexpr const char* kPaddedSymbols =
    "CREATE TEMP TABLE kept AS SELECT * FROM nodes; DROP TABLE nodes;"
    "CREATE TABLE nodes (id INTEGER PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL, name TEXT NOT NULL, "
    "kind TEXT NOT NULL, line INTEGER NOT NULL, col INTEGER NOT NULL, scope TEXT, is_exported INTEGER DEFAULT 0, "
    "signature TEXT, pad BLOB DEFAULT (zeroblob(20000000)), "
    "FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE);"
    "INSERT INTO nodes SELECT *, NULL FROM kept;"
    "CREATE INDEX idx_nodes_file_id ON nodes(file_id); CREATE INDEX idx_nodes_kind ON nodes(kind);"
    "CREATE INDEX idx_nodes_name ON nodes(name);";

// The first seven cases add objects the daemon does not create and expect it to name them; in the
// name with a line break, the line feed shows as "?". The padded nodes table must be refused for
// its extra column, and a files sequence at the largest 64-bit value must be refused for its ids.
// The last two cases serve: after the swap the index holds alpha, beta and delta, so skipping
// alpha leaves 2 symbols and skipping alpha and beta leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDatabaseTest,
    ::testing::Values(
        HostileDatabaseCase{"EndlessTrigger",
                            "CREATE TRIGGER spin BEFORE INSERT ON metadata BEGIN SELECT count(*) FROM (WITH RECURSIVE "
                            "n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT x FROM n); END;",
                            std::string(kRefused) + "trigger spin"},
        HostileDatabaseCase{"TriggerKeepingRows",
                            "CREATE TRIGGER keep_rows BEFORE DELETE ON files BEGIN SELECT RAISE(IGNORE); END;",
                            std::string(kRefused) + "trigger keep_rows"},
        HostileDatabaseCase{"EndlessViewAndItsTrigger",
                            "CREATE VIEW endless AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                            "SELECT count(*) FROM n;"
                            "CREATE TRIGGER seed BEFORE INSERT ON metadata BEGIN SELECT * FROM endless; END;",
                            std::string(kRefused) + "view endless, trigger seed"},
        HostileDatabaseCase{"TableOfItsOwn", "CREATE TABLE notes (text TEXT);",
                            std::string(kRefused) + "table notes"},
        HostileDatabaseCase{"IndexOfItsOwn", "CREATE INDEX by_language ON files(language);",
                            std::string(kRefused) + "index by_language"},
        HostileDatabaseCase{"IndexNamedLikeOursOnAnotherTable",
                            "DROP INDEX idx_nodes_kind; CREATE INDEX idx_nodes_kind ON files(language);",
                            std::string(kRefused) + "index idx_nodes_kind"},
        HostileDatabaseCase{"NameWithALineBreak",
                            "CREATE TRIGGER \"line\nbreak\" AFTER DELETE ON nodes BEGIN DELETE FROM files; END;",
                            std::string(kRefused) + "trigger line?break"},
        HostileDatabaseCase{"ColumnOfTwentyMegabytes", kPaddedSymbols,
                            "Index database defines objects otherwise than this daemon does: table nodes: has "
                            "\"pad BLOB DEFAULT(zeroblob(20000000))\""},
        HostileDatabaseCase{"SequenceAtTheLargestId",
                            "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'files';",
                            "Index database holds ids this daemon does not make: the sequence of table files at "
                            "9223372036854775807"},
        HostileDatabaseCase{"SymbolLineOutside32Bits",
                            "UPDATE nodes SET line = 4294967296 WHERE name = 'alpha';",
                            "",
                            {"ERROR vesk_daemon] Search index skips a symbol it cannot read: A symbol of a.py: "
                             "Integer 4294967296 out of range at index 3",
                             "INFO  vesk_daemon] TF-IDF index built: 2 symbols"}},
        HostileDatabaseCase{"SeveralSymbolsOutside32Bits",
                            "UPDATE nodes SET line = -4294967296 WHERE name IN ('alpha', 'beta');",
                            "",
                            {"ERROR vesk_daemon] Search index skipped 2 symbols it cannot read",
                             "INFO  vesk_daemon] TF-IDF index built: 1 symbols"}}),
    NamedCase());

}  // namespace
}  // namespace vesk::testing
