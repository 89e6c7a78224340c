/*
 * Runs the daemon on a workspace whose state folder holds one planted entry per case and checks
 * that nothing outside the workspace is read, changed or shown. Each entry is a symbolic link into
 * another project or into /proc, a dangling link, a FIFO, a folder where a file belongs, or an
 * oversized config. Each table row's build lambda plants its entry beside a prepared outside
 * project. Its expected message is written with a "<ws>" placeholder that is swapped for the real
 * workspace path just before the run. The test snapshots the outside tree after building, sends
 * three tool calls, and then compares the exit status, stdout, log and a second snapshot.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Text that must never reach a reply: it lies only outside the workspace or in the environment.
constexpr const char* kOutsideMarker = "OUTSIDE-MARKER-4f1c";
// The test puts this into the daemon's environment, so any case that lets /proc/self/environ be
// read into a reply would expose it.
constexpr const char* kEnvironmentMarker = "ENVIRONMENT-MARKER-93ab";

// A call that records into the session memory, one that appends a history log, and the recall
// that reads both back.
constexpr const char* kRequests =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_context","arguments":{"query":"alpha"}}})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"session_log","arguments":{"request":"r"}}})"
    "\n"
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"session_recall","arguments":{}}})"
    "\n";

// Everything below `root`, links not followed: kind, link target or content, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by relative path so that snapshots taken before and after the run compare as plain
    // maps, independent of iteration order.
    std::map<std::string, std::string> entries;
    // The default iterator options leave directory links unentered, so a link to the outside
    // project is recorded but never walked twice.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string rel = fs::relative(path, root).string();
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            // A link is recorded by its target text rather than by what it points to, so
            // retargeting a link changes the snapshot, and a dangling one is still recorded.
            entries[rel] = "link to " + fs::read_symlink(path).string();
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(path, std::ios::binary);
            // The whole content is kept, so any write into an outside file, even one that keeps
            // its size, makes the snapshots differ.
            entries[rel] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            // FIFOs and folders are told apart only by the numeric file_type value, which is
            // enough to notice a kind changing between snapshots.
            entries[rel] = "kind " + std::to_string(static_cast<int>(status.type()));
        }
    }
    return entries;
}

// The paths the hostile entries point at: another project with its own state folder, which the
// daemon must neither read nor change.
struct Outside {
    // Owns the temporary folder, so everything planted outside is removed when the case ends.
    TempWorkspace folder;
    fs::path project() const { return folder.path() / "project"; }
    // The outside project's own state folder, which the link cases aim at in place of the
    // workspace's.
    fs::path state() const { return project() / ".vesk"; }
};

struct HostileCase {
    const char* name;
    // Receives the workspace and the outside folder, and plants the case's entry after the outside
    // files exist, so links that should resolve do resolve.
    std::function<void(const TempWorkspace&, const Outside&)> build;
    // The expected exit status: 1 when the daemon must refuse to start, 0 when it must go on with
    // only a warning.
    int status;
    // With status 1 the whole report line after "Error: "; else a line the log must hold. "<ws>"
    // stands for the workspace's path.
    std::string message;
};

// gtest calls this to print a parameter, so failure output shows the case name instead of a byte
// dump of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::string with_workspace(std::string text, const std::string& workspace) {
    // The search resumes after the inserted path, so a workspace path that itself contained "<ws>"
    // could not be replaced again without end. For example, "Refused <ws>/.vesk: …" with workspace
    // /tmp/w becomes "Refused /tmp/w/.vesk: …".
    for (auto at = text.find("<ws>"); at != std::string::npos; at = text.find("<ws>", at + workspace.size())) {
        text.replace(at, 4, workspace);
    }
    return text;
}

// ASSERT in a void helper returns only from this function, but it still marks the test as failed
// with the path shown.
void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

void make_fifo_in(const TempWorkspace& ws, std::string_view entry) {
    // The state folder must exist before a FIFO can be made inside it.
    fs::create_directories(ws.path() / ".vesk");
    make_fifo(ws.path() / ".vesk" / entry);
}

void make_link(const fs::path& target, const fs::path& at) {
    // Creates the parent first, so links deep in the history folder can be planted without a
    // separate mkdir.
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

fs::path state(const TempWorkspace& ws, std::string_view entry = "") {
    // An empty entry names the state folder itself, which the first four rows replace.
    return entry.empty() ? ws.path() / ".vesk" : ws.path() / ".vesk" / entry;
}

std::string refused(std::string_view entry, std::string_view kind, std::string_view wanted) {
    // With entry "/index.db", kind "a FIFO" and wanted "a regular file", this gives "Refused
    // <ws>/.vesk/index.db: it is a FIFO, not a regular file"; an empty entry gives "Refused
    // <ws>/.vesk: …".
    return fmt::format("Refused <ws>/.vesk{}: it is {}, not {}", entry, kind, wanted);
}

// Each row plants one entry; the daemon needs the folder and the database to start, and goes on
// without the rest, saying what it refused.
std::vector<HostileCase> hostile_cases() {
    const std::string link = "a symbolic link";
    const std::string fifo = "a FIFO";
    const std::string folder = "a folder";
    const std::string file = "a regular file";
    // Prefixes of the warning lines. The refusal text from refused is appended to each, so every
    // expected warning names the refused path and its kind.
    const std::string memory_failed = "WARN  vesk_daemon::mcp] record_mcp_call failed in get_context: ";
    const std::string recall_passed = "WARN  vesk_daemon::mcp] session_recall passed over a file: ";
    const std::string config_ignored = "WARN  vesk_daemon] Configuration file <ws>/.vesk/config.json ignored: ";
    // Only the state folder and the database entries, including the WAL, shm, journal and writers
    // side files, carry status 1; every other row expects a warning and status 0.
    return {
        {"StateFolderLinkedToAnotherProject", [](auto& ws, auto& out) { make_link(out.state(), state(ws)); }, 1,
         refused("", link, folder)},
        {"StateFolderDanglingLink", [](auto& ws, auto& out) { make_link(out.folder.path() / "gone", state(ws)); }, 1,
         refused("", link, folder)},
        {"StateFolderFifo", [](auto& ws, auto&) { make_fifo(state(ws)); }, 1, refused("", fifo, folder)},
        {"StateFolderFile", [](auto& ws, auto&) { ws.write(".vesk", "x"); }, 1, refused("", file, folder)},
        {"DatabaseLinkedToAnotherProject",
         [](auto& ws, auto& out) { make_link(out.state() / "index.db", state(ws, "index.db")); }, 1,
         refused("/index.db", link, file)},
        {"DatabaseDanglingLink",
         [](auto& ws, auto& out) { make_link(out.folder.path() / "gone.db", state(ws, "index.db")); }, 1,
         refused("/index.db", link, file)},
        {"DatabaseLinkedToAPlainFile",
         [](auto& ws, auto& out) { make_link(out.folder.path() / "plain.txt", state(ws, "index.db")); }, 1,
         refused("/index.db", link, file)},
        {"DatabaseFifo", [](auto& ws, auto&) { make_fifo_in(ws, "index.db"); }, 1, refused("/index.db", fifo, file)},
        {"LogDanglingLink",
         [](auto& ws, auto& out) { make_link(out.folder.path() / "gone-wal", state(ws, "index.db-wal")); }, 1,
         refused("/index.db-wal", link, file)},
        {"SharedMemoryFolder", [](auto& ws, auto&) { fs::create_directories(state(ws, "index.db-shm")); }, 1,
         refused("/index.db-shm", folder, file)},
        {"JournalLink",
         [](auto& ws, auto& out) { make_link(out.folder.path() / "plain.txt", state(ws, "index.db-journal")); }, 1,
         refused("/index.db-journal", link, file)},
        {"WritersLink",
         [](auto& ws, auto& out) { make_link(out.folder.path() / "plain.txt", state(ws, "index.db-writers")); }, 1,
         refused("/index.db-writers", link, file)},
        {"IndexingLockLink",
         [](auto& ws, auto& out) { make_link(out.folder.path() / "lock", state(ws, "indexing.lock")); }, 0,
         "WARN  vesk_daemon] Indexing without the workspace lock: " + refused("/indexing.lock", link, file)},
        {"MemoryLinkedToAnotherProject",
         [](auto& ws, auto& out) { make_link(out.state() / "session-memory.json", state(ws, "session-memory.json")); },
         0, memory_failed + refused("/session-memory.json", link, file)},
        {"MemoryLinkedToPagemap",
         [](auto& ws, auto&) { make_link("/proc/self/pagemap", state(ws, "session-memory.json")); }, 0,
         memory_failed + refused("/session-memory.json", link, file)},
        {"MemoryLinkedToEnviron",
         [](auto& ws, auto&) { make_link("/proc/self/environ", state(ws, "session-memory.json")); }, 0,
         recall_passed + refused("/session-memory.json", link, file)},
        {"MemoryFifo", [](auto& ws, auto&) { make_fifo_in(ws, "session-memory.json"); }, 0,
         memory_failed + refused("/session-memory.json", fifo, file)},
        {"HistoryLinkedToAnotherProject",
         [](auto& ws, auto& out) { make_link(out.state() / "history", state(ws, "history")); }, 0,
         recall_passed + refused("/history", link, folder)},
        {"HistoryFifo", [](auto& ws, auto&) { make_fifo_in(ws, "history"); }, 0,
         recall_passed + refused("/history", fifo, folder)},
        {"HistoryLogLinkedToPagemap",
         [](auto& ws, auto&) { make_link("/proc/self/pagemap", state(ws, "history/log-2020-01.jsonl")); }, 0,
         recall_passed + refused("/history/log-2020-01.jsonl", link, file)},
        {"HistoryLogLinkedToEnviron",
         [](auto& ws, auto&) { make_link("/proc/self/environ", state(ws, "history/log-2020-02.jsonl")); }, 0,
         recall_passed + refused("/history/log-2020-02.jsonl", link, file)},
        {"HistoryLogLinkedToAnotherProject",
         [](auto& ws, auto& out) {
             // Aimed at an existing log of the outside project, so following the link would put
             // the outside marker into the recall reply.
             make_link(out.state() / "history/log-2020-01.jsonl", state(ws, "history/log-2020-01.jsonl"));
         },
         0, recall_passed + refused("/history/log-2020-01.jsonl", link, file)},
        {"ConfigLinkedToPagemap", [](auto& ws, auto&) { make_link("/proc/self/pagemap", state(ws, "config.json")); },
         0, config_ignored + refused("/config.json", link, file)},
        {"ConfigLinkedToAnotherProject",
         [](auto& ws, auto& out) { make_link(out.state() / "config.json", state(ws, "config.json")); }, 0,
         config_ignored + refused("/config.json", link, file)},
        {"ConfigFifo", [](auto& ws, auto&) { make_fifo_in(ws, "config.json"); }, 0,
         config_ignored + refused("/config.json", fifo, file)},
        {"ConfigPastItsCap", [](auto& ws, auto&) { ws.write(".vesk/config.json", std::string((1 << 20) + 1, ' ')); },
         0, config_ignored + "File is larger than 1048576 bytes"},
        {"IgnoreLinkedToPagemap", [](auto& ws, auto&) { make_link("/proc/self/pagemap", state(ws, "ignore")); }, 0,
         "WARN  vesk_daemon::indexer::walker] Ignore file <ws>/.vesk/ignore ignored: " +
             refused("/ignore", link, file)},
    };
}

class HostileStateFolderTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileStateFolderTest, NothingOutsideIsReadWrittenOrShown) {
    // Every case gets its own workspace and outside folder, so planted entries never carry across
    // rows.
    const HostileCase& c = GetParam();
    TempWorkspace workspace;
    Outside outside;
    // The other project: a daemon's own state, with a call recorded and a history line.
    outside.folder.write("project/.vesk/session-memory.json",
                         std::string(R"({"sessions":[{"id":"1","timestamp":1,"calls":[{"query":")") + kOutsideMarker +
                             R"(","timestamp":1}]}]})");
    // The outside history line also holds the marker, so a recall that followed any history link
    // would show it.
    outside.folder.write("project/.vesk/history/log-2020-01.jsonl",
                         std::string(R"({"query":")") + kOutsideMarker + R"(","timestamp":2})" + "\n");
    outside.folder.write("project/.vesk/config.json", R"({"additional_paths":[]})");
    // An empty outside database gives the database links an existing target to resolve to.
    outside.folder.write("project/.vesk/index.db", "");
    // The target of the plain-file links; its content is the marker, so reading it through a link
    // shows up in the reply.
    outside.folder.write("plain.txt", kOutsideMarker);
    c.build(workspace, outside);
    // Taken after build, so the baseline already includes the outside files; any later difference
    // comes from the daemon.
    const auto before = snapshot(outside.folder.path());

    DaemonOptions options;
    options.env["VESK_HOSTILE_MARKER"] = kEnvironmentMarker;
    // Resolved once before start, so the same text serves both the log wait and the exact
    // error-line check.
    const std::string message = with_workspace(c.message, workspace.str());
    const auto started = std::chrono::steady_clock::now();
    Daemon daemon(workspace.str(), options);
    daemon.send_raw(kRequests);
    // A daemon that keeps running must log the warning within the wait, which shows that it met
    // the planted entry and passed over it.
    if (c.status == 0) {
        EXPECT_TRUE(daemon.wait_for_log(message, 20s)) << daemon.stderr_text();
    }
    const DaemonExit exit = daemon.finish(20s);
    // Bounds the whole run, so a case that blocks on a FIFO or reads /proc/self/pagemap at length
    // fails here instead of hanging the suite.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    EXPECT_EQ(exit.status, c.status) << exit.err;
    // No reply line may hold text that exists only outside the workspace or only in the daemon's
    // environment.
    EXPECT_EQ(exit.out.find(kOutsideMarker), std::string::npos) << exit.out;
    EXPECT_EQ(exit.out.find(kEnvironmentMarker), std::string::npos) << exit.out;
    // Equality of the full maps means no outside entry was created, removed, retargeted or
    // rewritten.
    EXPECT_EQ(snapshot(outside.folder.path()), before);
    if (c.status == 1) {
        // A refusal at start-up answers none of the three requests and leaves exactly the starting
        // line and the error line in the log.
        EXPECT_EQ(exit.out, "");
        EXPECT_EQ(log_without_times(exit.err), "INFO  vesk_daemon] vesK daemon starting\nError: " + message + "\n");
    }
}

// NamedCase derives each instance's name from the row, so a failing case can be run on its own by
// name.
INSTANTIATE_TEST_SUITE_P(Cases, HostileStateFolderTest, ::testing::ValuesIn(hostile_cases()), NamedCase());

}  // namespace
}  // namespace vesk::testing
