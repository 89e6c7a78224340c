// Crash, concurrency and environment faults: the daemon is killed, stopped, doubled, raced
// and starved of disk space, and the index must stay consistent and complete afterwards.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <sqlite3.h>

#include "support/daemon_driver.hpp"
#include "support/index_content.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Big enough that a cold index takes a while, small enough to keep the file fast.
constexpr int kModules = 1500;

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},)"
    R"("clientInfo":{"name":"faults","version":"1"}}})";
constexpr const char* kGetStats = R"({"jsonrpc":"2.0","id":2,"method":"getStats"})";
constexpr const char* kGetContext =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_context","arguments":{"query":"fn_1"}}})";

// A chain of JavaScript and Python modules, each calling into the one before it.
void write_chain_workspace(const TempWorkspace& workspace, int modules = kModules) {
    for (int i = 0; i < modules; ++i) {
        const int previous = i == 0 ? 0 : i - 1;
        workspace.write("js/m" + std::to_string(i) + ".js",
                        "import { fn_" + std::to_string(previous) + " } from './m" + std::to_string(previous) +
                            ".js';\nexport function fn_" + std::to_string(i) + "(x) {\n  return fn_" +
                            std::to_string(previous) + "(x) + helper_" + std::to_string(i) + "(x);\n}\nfunction helper_" +
                            std::to_string(i) + "(y) {\n  return y * 2;\n}\n");
        workspace.write("py/p" + std::to_string(i) + ".py",
                        "from py.p" + std::to_string(previous) + " import pfn_" + std::to_string(previous) +
                            "\n\ndef pfn_" + std::to_string(i) + "(x):\n    return pfn_" + std::to_string(previous) +
                            "(x)\n\nclass Box" + std::to_string(i) + ":\n    def open(self):\n        return pfn_" +
                            std::to_string(i) + "(1)\n");
    }
}

fs::path index_path(const TempWorkspace& workspace) { return workspace.path() / ".vesk" / "index.db"; }

struct IndexCounts {
    long long files = 0;
    long long nodes = 0;
    long long edges = 0;
    bool operator==(const IndexCounts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const IndexCounts& counts) {
    return out << "{files " << counts.files << ", nodes " << counts.nodes << ", edges " << counts.edges << "}";
}

IndexCounts read_counts(const TempWorkspace& workspace) {
    const SqliteReader db(index_path(workspace));
    return {db.count("SELECT COUNT(*) FROM files"), db.count("SELECT COUNT(*) FROM nodes"),
            db.count("SELECT COUNT(*) FROM edges")};
}

// The database is sound and refers only to rows and files that exist.
void expect_consistent(const TempWorkspace& workspace) {
    const SqliteReader db(index_path(workspace));
    EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM nodes WHERE file_id NOT IN (SELECT id FROM files)"), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM edges WHERE from_id NOT IN (SELECT id FROM nodes) "
                       "OR to_id NOT IN (SELECT id FROM nodes)"),
              0);
    for (const auto& path : db.column("SELECT DISTINCT files.path FROM nodes JOIN files ON nodes.file_id = files.id")) {
        EXPECT_TRUE(fs::exists(workspace.path() / path)) << path;
    }
}

// The N of the last "TF-IDF index built: N symbols" line, or -1.
long long built_symbols(const std::string& log) {
    static const std::regex line(R"(TF-IDF index built: (\d+) symbols)");
    long long found = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        found = std::stoll((*it)[1].str());
    }
    return found;
}

struct CleanRun {
    long long symbols = -1;
    IndexCounts counts;
};

// One uninterrupted cold index of the chain workspace, shared by the tests that compare against it.
const CleanRun& clean_run() {
    static const CleanRun run = [] {
        TempWorkspace workspace;
        write_chain_workspace(workspace);
        Daemon daemon(workspace.str());
        CleanRun result;
        if (!daemon.wait_for_log("TF-IDF index built")) return result;
        result.symbols = built_symbols(daemon.finish().err);
        result.counts = read_counts(workspace);
        return result;
    }();
    return run;
}

// Starts the daemon again, lets the start-up task finish and checks it against a clean run.
void expect_restart_completes(const TempWorkspace& workspace) {
    const CleanRun& clean = clean_run();
    ASSERT_GT(clean.symbols, 0);
    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    const DaemonExit exit = daemon.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(built_symbols(exit.err), clean.symbols);
    expect_consistent(workspace);
    EXPECT_EQ(read_counts(workspace), clean.counts);
}

// Waits until the start-up pass has stored some files, while it is still going.
bool wait_for_stored_files(const TempWorkspace& workspace, Daemon& daemon, long long at_least) {
    // The schema exists once the start-up task has begun; before that the file may be empty.
    if (!daemon.wait_for_log("Starting initial workspace indexing...")) return false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(index_path(workspace)) && read_counts(workspace).files >= at_least) return true;
        if (daemon.wait_for_log("Initial indexing complete", 20ms)) return false;
    }
    return false;
}

TEST(CrashTest, KillDuringColdIndexThenRestartCompletesTheIndex) {
    TempWorkspace workspace;
    write_chain_workspace(workspace);
    {
        Daemon daemon(workspace.str());
        ASSERT_TRUE(wait_for_stored_files(workspace, daemon, kModules / 2))
            << "the cold index ended before it could be interrupted";
        EXPECT_EQ(daemon.kill_now(), 128 + SIGKILL);
    }
    expect_consistent(workspace);
    EXPECT_LT(read_counts(workspace).files, 2 * kModules);
    expect_restart_completes(workspace);
}

TEST(CrashTest, ClosingInputDuringColdIndexStopsQuicklyAndRestartCompletes) {
    TempWorkspace workspace;
    write_chain_workspace(workspace);
    {
        Daemon daemon(workspace.str());
        ASSERT_TRUE(wait_for_stored_files(workspace, daemon, kModules / 2))
            << "the cold index ended before it could be interrupted";
        const auto closed = std::chrono::steady_clock::now();
        const DaemonExit exit = daemon.finish(10s);
        EXPECT_LT(std::chrono::steady_clock::now() - closed, 5s);
        EXPECT_EQ(exit.status, 0) << exit.err;
        EXPECT_EQ(built_symbols(exit.err), -1) << "the task was meant to be stopped part-way";
    }
    expect_consistent(workspace);
    expect_restart_completes(workspace);
}

// The chain, and documents without references: a file with no edges to wait for is the one a
// hash stored too early would leave half-indexed for good.
void write_chain_and_documents(const TempWorkspace& workspace) {
    write_chain_workspace(workspace);
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int h = 0; h < 40; ++h) text += "## Heading " + std::to_string(i) + "." + std::to_string(h) + "\n\ntext\n\n";
        workspace.write("docs/d" + std::to_string(i) + ".md", text);
    }
}

TEST(CrashTest, KillsAtRandomMomentsOfAColdIndexThenRestartGiveTheCleanIndex) {
    std::string clean;
    std::chrono::milliseconds duration{};
    {
        TempWorkspace workspace;
        write_chain_and_documents(workspace);
        Daemon daemon(workspace.str());
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
        duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_EQ(daemon.finish().status, 0);
        clean = index_content(index_path(workspace));
    }
    std::mt19937 random(20240611);
    std::uniform_int_distribution<long long> moment(0, duration.count());
    for (int round = 0; round < 4; ++round) {
        const auto kill_after = std::chrono::milliseconds(moment(random));
        SCOPED_TRACE("killed " + std::to_string(kill_after.count()) + " ms into a " +
                     std::to_string(duration.count()) + " ms cold index");
        TempWorkspace workspace;
        write_chain_and_documents(workspace);
        {
            Daemon daemon(workspace.str());
            ASSERT_TRUE(daemon.wait_for_log("Starting initial workspace indexing..."));
            std::this_thread::sleep_for(kill_after);
            EXPECT_EQ(daemon.kill_now(), 128 + SIGKILL);
        }
        Daemon daemon(workspace.str());
        ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
        EXPECT_EQ(daemon.finish().status, 0);
        expect_consistent(workspace);
        EXPECT_EQ(index_content(index_path(workspace)), clean);
    }
}

// Requests served while the pass holds an open group of writes wait only briefly for the store,
// and what they write themselves (the token counters) commits at once: a kill right after
// loses none of it.
TEST(ConcurrencyTest, RequestsDuringIndexingAreQuickAndTheirWritesSurviveAKill) {
    TempWorkspace workspace;
    write_chain_workspace(workspace, 3 * kModules);
    int answered = 0;
    {
        Daemon daemon(workspace.str());
        ASSERT_TRUE(wait_for_stored_files(workspace, daemon, 200));
        for (int i = 0; i < 10; ++i) {
            const auto sent = std::chrono::steady_clock::now();
            const std::string reply = daemon.request(kGetContext);
            ASSERT_NE(reply.find(R"("id":3,"jsonrpc":"2.0","result":)"), std::string::npos) << reply;
            EXPECT_LT(std::chrono::steady_clock::now() - sent, 500ms) << "request " << i;
            ++answered;
        }
        EXPECT_EQ(daemon.stderr_text().find("Initial indexing complete"), std::string::npos)
            << "the requests were meant to arrive while the pass was storing files";
        EXPECT_EQ(daemon.kill_now(), 128 + SIGKILL);
    }
    const SqliteReader db(index_path(workspace));
    EXPECT_EQ(db.column("SELECT value FROM metadata WHERE key = 'queries_count'"),
              std::vector<std::string>{std::to_string(answered)});
}

TEST(ConcurrencyTest, TwoDaemonsOnOneWorkspaceBothAnswerAndLoseNothing) {
    TempWorkspace workspace;
    write_chain_workspace(workspace);
    Daemon first(workspace.str());
    Daemon second(workspace.str());
    for (Daemon* daemon : {&first, &second}) {
        EXPECT_NE(daemon->request(kInitialize).find(R"("id":1,"jsonrpc":"2.0","result":)"), std::string::npos);
        EXPECT_NE(daemon->request(kGetStats).find(R"("id":2,"jsonrpc":"2.0","result":)"), std::string::npos);
        EXPECT_NE(daemon->request(kGetContext).find(R"("id":3,"jsonrpc":"2.0","result":)"), std::string::npos);
    }
    ASSERT_TRUE(first.wait_for_log("TF-IDF index built")) << first.stderr_text();
    ASSERT_TRUE(second.wait_for_log("TF-IDF index built")) << second.stderr_text();
    for (Daemon* daemon : {&first, &second}) {
        const std::string reply = daemon->request(kGetContext);
        EXPECT_NE(reply.find(R"("id":3,"jsonrpc":"2.0","result":)"), std::string::npos) << reply;
        const DaemonExit exit = daemon->finish();
        EXPECT_EQ(exit.status, 0);
    }
    expect_consistent(workspace);
    EXPECT_EQ(read_counts(workspace), clean_run().counts);
}

TEST(ConcurrencyTest, RequestsDuringTheStartUpIndexGetAnswers) {
    TempWorkspace workspace;
    write_chain_workspace(workspace);
    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("Starting initial workspace indexing..."));
    for (const char* line : {kInitialize, kGetStats, kGetContext, kGetStats}) {
        const auto sent = std::chrono::steady_clock::now();
        const std::string reply = daemon.request(line);
        EXPECT_NE(reply.find(R"("jsonrpc":"2.0","result":)"), std::string::npos) << line << " -> " << reply;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s) << line;
    }
    EXPECT_EQ(daemon.stderr_text().find("TF-IDF index built"), std::string::npos)
        << "the requests were meant to arrive while the start-up task was running";
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built"));
    EXPECT_EQ(daemon.finish().status, 0);
}

// Rewrites and deletes files under churn/ until stopped, so the walk and the indexer meet
// files that change under them or are gone by the time they are read.
class Churn {
public:
    explicit Churn(const TempWorkspace& workspace) : root_(workspace.path() / "churn") {
        fs::create_directories(root_);
        thread_ = std::thread([this] { run(); });
    }
    ~Churn() { stop(); }
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;

    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        for (int round = 0; running_; ++round) {
            for (int i = 0; i < 40 && running_; ++i) {
                const fs::path file = root_ / fmt::format("c{}.py", i);
                if ((round + i) % 3 == 0) {
                    std::error_code ignored;
                    fs::remove(file, ignored);
                } else {
                    std::ofstream(file) << "def churn_" << i << "_v" << round << "():\n    return " << round << "\n";
                }
            }
        }
    }

    fs::path root_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

TEST(ChurnTest, FilesChangingAndVanishingDuringTheWalk) {
    TempWorkspace workspace;
    write_chain_workspace(workspace, kModules / 3);
    {
        Churn churn(workspace);
        Daemon daemon(workspace.str());
        ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
        churn.stop();
        const DaemonExit exit = daemon.finish();
        EXPECT_EQ(exit.status, 0) << exit.err;
    }
    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    EXPECT_EQ(daemon.finish().status, 0);
    expect_consistent(workspace);

    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(workspace.path())) {
        const std::string relative = fs::relative(entry.path(), workspace.path()).string();
        if (entry.is_regular_file() && !relative.starts_with(".vesk")) on_disk.insert(relative);
    }
    const SqliteReader db(index_path(workspace));
    const auto stored = db.column("SELECT path FROM files");
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), on_disk);
    // Each churned file holds one function; the stored one is the name in the file now.
    for (const auto& path : on_disk) {
        if (!path.starts_with("churn/")) continue;
        std::ifstream in(workspace.path() / path);
        std::string first_line;
        std::getline(in, first_line);
        const std::string name = first_line.substr(4, first_line.find('(') - 4);
        EXPECT_EQ(db.column("SELECT nodes.name FROM nodes JOIN files ON nodes.file_id = files.id WHERE files.path = '" +
                            path + "'"),
                  std::vector<std::string>{name})
            << path;
    }
}

// A tmpfs mounted over a folder for the test's lifetime, in a mount namespace of the test's own
// when one can be made. `error` says why mounting failed.
class TmpfsMount {
public:
    TmpfsMount(const fs::path& where, const std::string& options) : where_(where) {
        fs::create_directories(where);
        if (!own_namespace()) {
            error_ = "cannot make a private mount namespace: " + std::string(std::strerror(errno));
            return;
        }
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = "mount -t tmpfs -o " + options + " failed: " + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    bool remount(unsigned long flags, const std::string& options) {
        return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) == 0;
    }

private:
    static bool own_namespace() {
        static const bool made = ::unshare(CLONE_NEWNS) == 0 &&
                                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return made;
    }

    fs::path where_;
    bool mounted_ = false;
    std::string error_;
};

TEST(ReadOnlyTest, ReadOnlyVeskFolderEndsStartUpWithTheOpenError) {
    TempWorkspace workspace;
    TmpfsMount mount(workspace.path() / ".vesk", "size=1m,ro");
    if (!mount.mounted()) GTEST_SKIP() << "a read-only tmpfs is not available here: " << mount.error();
    const DaemonExit exit = run_daemon(workspace.str(), "");
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    const std::string log = log_without_times(exit.err);
    EXPECT_NE(log.find("INFO  vesk_daemon] vesK daemon starting\nError: unable to open database file: " +
                       index_path(workspace).string() +
                       "\n\nCaused by:\n    Error code 14: Unable to open the database file\n"),
              std::string::npos)
        << log;
}

TEST(ReadOnlyTest, VeskFolderTurnedReadOnlyAfterAnIndexEndsStartUpWithAnError) {
    TempWorkspace workspace;
    workspace.write("a.py", "def alpha():\n    return 1\n");
    TmpfsMount mount(workspace.path() / ".vesk", "size=4m");
    if (!mount.mounted()) GTEST_SKIP() << "a tmpfs is not available here: " << mount.error();
    ASSERT_EQ(run_daemon(workspace.str(), "").status, 0);
    if (!mount.remount(MS_RDONLY, "size=4m")) GTEST_SKIP() << "cannot remount the tmpfs read-only";
    const DaemonExit exit = run_daemon(workspace.str(), "");
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "");
    const std::string log = log_without_times(exit.err);
    EXPECT_NE(log.find("INFO  vesk_daemon] vesK daemon starting\nError: "), std::string::npos) << log;
    EXPECT_EQ(log.find("GraphDB initialized"), std::string::npos) << log;
}

// Fills the file system holding `folder` until a write fails for want of space.
void fill_file_system(const fs::path& folder) {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
}

TEST(FullDiskTest, MemoryFileSurvivesAFullDiskAndTheReplyStillArrives) {
    TempWorkspace workspace;
    workspace.write("a.py", "def alpha():\n    return 1\n");
    TmpfsMount mount(workspace.path() / ".vesk", "size=2m");
    if (!mount.mounted()) GTEST_SKIP() << "a small tmpfs is not available here: " << mount.error();
    const fs::path memory = workspace.path() / ".vesk" / "session-memory.json";

    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    const std::string first = daemon.request(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_context","arguments":{"query":"alpha"}}})");
    ASSERT_NE(first.find(R"(\"symbol\":\"alpha\")"), std::string::npos) << first;
    const std::string before = workspace.read(".vesk/session-memory.json");
    ASSERT_NE(before.find("\"query\": \"alpha\""), std::string::npos) << before;

    fill_file_system(memory.parent_path());
    const std::string long_query(16384, 'q');
    const std::string second = daemon.request(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":)"
                                              R"("get_context","arguments":{"query":")" +
                                              long_query + R"("}}})");
    EXPECT_NE(second.find(R"("id":2,"jsonrpc":"2.0","result":)"), std::string::npos) << second;
    EXPECT_TRUE(daemon.wait_for_log("record_mcp_call failed in get_context: ", 5s)) << daemon.stderr_text();
    EXPECT_EQ(workspace.read(".vesk/session-memory.json"), before);

    fs::remove(memory.parent_path() / "filler");
    EXPECT_EQ(daemon.finish().status, 0);
}

// The configuration is read on the main thread before the first request: a FIFO in its place
// must read as an unreadable file (defaults), never wait for a writer that does not come.
TEST(HostileFileTest, FifoAtTheConfigFileReadsAsDefaultsAndTheDaemonServes) {
    TempWorkspace workspace;
    workspace.write("a.py", "def alpha():\n    return 1\n");
    fs::create_directories(workspace.path() / ".vesk");
    ASSERT_EQ(::mkfifo((workspace.path() / ".vesk" / "config.json").c_str(), 0644), 0) << std::strerror(errno);

    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built: 1 symbols", 20s)) << daemon.stderr_text();
    const std::string reply = daemon.request(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_pipeline","arguments":{"task":"alpha"}}})");
    EXPECT_NE(reply.find(R"(\"max_tokens\":8000)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"(\"path\":\"a.py\")"), std::string::npos) << reply;
    EXPECT_EQ(daemon.finish().status, 0);
}

// Each call rewrites the whole memory file; two daemons doing so at once must not drop each
// other's records.
TEST(ConcurrencyTest, TwoDaemonsRecordingAtOnceKeepEveryMemoryRecord) {
    constexpr int kCalls = 60;
    TempWorkspace workspace;
    workspace.write("a.py", "def alpha():\n    return 1\n");
    Daemon first(workspace.str());
    Daemon second(workspace.str());
    ASSERT_TRUE(first.wait_for_log("TF-IDF index built")) << first.stderr_text();
    ASSERT_TRUE(second.wait_for_log("TF-IDF index built")) << second.stderr_text();
    const auto record = [](Daemon& daemon, const std::string& name) {
        for (int i = 0; i < kCalls; ++i) {
            const std::string reply = daemon.request(
                R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_context","arguments":{"query":")" +
                name + std::to_string(i) + R"("}}})");
            EXPECT_NE(reply.find(R"("result":)"), std::string::npos) << reply;
        }
    };
    std::thread other([&] { record(second, "second"); });
    record(first, "first");
    other.join();
    EXPECT_EQ(first.finish().status, 0);
    EXPECT_EQ(second.finish().status, 0);

    const std::string memory = workspace.read(".vesk/session-memory.json");
    for (const std::string name : {"first", "second"}) {
        for (int i = 0; i < kCalls; ++i) {
            const std::string query = "\"query\": \"" + name + std::to_string(i) + "\"";
            EXPECT_NE(memory.find(query), std::string::npos) << query << " lost";
        }
    }
}

// A process stopped while it holds the memory folder's lock (kill -STOP, `flock .vesk sleep`)
// must not hold up requests: the wait is bounded, the call is written anyway and says so.
TEST(ConcurrencyTest, MemoryFolderLockHeldElsewhereDelaysARequestOnlyBriefly) {
    TempWorkspace workspace;
    workspace.write("a.py", "def alpha():\n    return 1\n");
    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    const int folder = ::open((workspace.path() / ".vesk").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0) << std::strerror(errno);

    const auto started = std::chrono::steady_clock::now();
    const std::string reply = daemon.request(kGetContext);
    const auto waited = std::chrono::steady_clock::now() - started;
    ::close(folder);

    EXPECT_NE(reply.find(R"("result":)"), std::string::npos) << reply;
    EXPECT_LT(waited, 10s);
    EXPECT_TRUE(daemon.wait_for_log("Session memory written without the lock on ", 5s)) << daemon.stderr_text();
    EXPECT_NE(workspace.read(".vesk/session-memory.json").find(R"("query": "fn_1")"), std::string::npos);
    EXPECT_EQ(daemon.finish().status, 0);
}

// lib.py defines helper(), and every caller file calls it. The callers come first in walk
// order, so the pass stores them all before lib.py and resolves their edges at its end.
constexpr int kHelperCallers = 3000;
constexpr const char* kIndexLib = R"({"jsonrpc":"2.0","id":7,"method":"indexFile","params":{"path":"lib.py"}})";
constexpr const char* kIndexLibReply = R"({"id":7,"jsonrpc":"2.0","result":{"path":"lib.py","status":"ok"}})";

// A daemon started in the workspace, so that indexFile takes paths relative to it.
DaemonOptions in_workspace(const TempWorkspace& workspace) {
    return DaemonOptions{.cwd = workspace.str(), .env = {}};
}

void write_helper_workspace(const TempWorkspace& workspace) {
    workspace.write("lib.py", "def helper():\n    return 1\n");
    for (int i = 0; i < kHelperCallers; ++i) {
        const std::string n = std::to_string(i);
        workspace.write("callers/c" + n + ".py", "from lib import helper\n\n\ndef caller_" + n + "():\n    return helper()\n");
    }
}

// Sends indexFile lib.py back to back, each after the reply to the one before, until the
// start-up pass has logged its end; returns the replies that came before that end.
int index_lib_back_to_back(Daemon& daemon) {
    int before_end = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(daemon.request(kIndexLib), kIndexLibReply);
        if (daemon.stderr_text().find("Initial indexing complete") != std::string::npos) break;
        ++before_end;
    }
    return before_end;
}

long long edges_into_helper(const TempWorkspace& workspace) {
    return SqliteReader(index_path(workspace))
        .count("SELECT COUNT(*) FROM edges JOIN nodes ON nodes.id = edges.to_id WHERE nodes.name = 'helper'");
}

std::string clean_helper_index() {
    TempWorkspace workspace;
    write_helper_workspace(workspace);
    Daemon daemon(workspace.str(), in_workspace(workspace));
    EXPECT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    EXPECT_EQ(daemon.finish().status, 0);
    EXPECT_EQ(edges_into_helper(workspace), kHelperCallers);
    return index_content(index_path(workspace));
}

// indexFile gives lib.py new node ids while the pass resolves edges into it: every edge must still
// go to a node that exists, and the hashes must not say complete for callers without theirs.
TEST(ConcurrencyTest, IndexFileBackToBackDuringTheColdIndexKeepsEveryEdge) {
    const std::string clean = clean_helper_index();
    TempWorkspace workspace;
    write_helper_workspace(workspace);
    {
        Daemon daemon(workspace.str(), in_workspace(workspace));
        ASSERT_TRUE(daemon.wait_for_log("Starting initial workspace indexing..."));
        const int before_end = index_lib_back_to_back(daemon);
        RecordProperty("rounds_before_the_end", before_end);
        EXPECT_GE(before_end, 2) << "indexFile was meant to run throughout the pass";
        ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
        const DaemonExit exit = daemon.finish();
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.err.find("FOREIGN KEY"), std::string::npos) << exit.err.substr(0, 2000);
    }
    expect_consistent(workspace);
    EXPECT_EQ(edges_into_helper(workspace), kHelperCallers);
    EXPECT_EQ(index_content(index_path(workspace)), clean);
    // A restart trusts the stored hashes: each must stand for a file whose edges are all in.
    Daemon again(workspace.str(), in_workspace(workspace));
    ASSERT_TRUE(again.wait_for_log("TF-IDF index built")) << again.stderr_text();
    EXPECT_NE(again.stderr_text().find("indexed 0/3001 files"), std::string::npos) << again.stderr_text();
    EXPECT_EQ(again.finish().status, 0);
    EXPECT_EQ(index_content(index_path(workspace)), clean);
}

// a_caller.py calls helper() of zz/lib.py, with enough files between them in walk order that
// the pass is far from zz/lib.py when indexFile a_caller.py is answered.
constexpr int kFillers = 8000;
constexpr const char* kCallerDependencies =
    R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"get_dependencies",)"
    R"("arguments":{"name":"helper","direction":"in"}}})";

void write_far_helper_workspace(const TempWorkspace& workspace) {
    workspace.write("a_caller.py", "from zz.lib import helper\n\n\ndef caller():\n    return helper()\n");
    for (int i = 0; i < kFillers; ++i) {
        const std::string n = std::to_string(i);
        workspace.write("m/f" + n + ".py", "def filler_" + n + "():\n    return " + n + "\n");
    }
    workspace.write("zz/lib.py", "def helper():\n    return 1\n");
}

std::string caller_dependencies(const TempWorkspace& workspace) {
    Daemon daemon(workspace.str(), in_workspace(workspace));
    EXPECT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    std::string reply = daemon.request(kCallerDependencies);
    EXPECT_EQ(daemon.finish().status, 0);
    return reply;
}

// indexFile during the cold pass resolves against a half-built index; its hash must not say
// complete, or no restart ever gives the file its edges.
TEST(CrashTest, KillAfterIndexFileDuringTheColdIndexThenRestartsKeepItsEdges) {
    std::string clean_reply;
    std::string clean;
    {
        TempWorkspace workspace;
        write_far_helper_workspace(workspace);
        clean_reply = caller_dependencies(workspace);
        ASSERT_NE(clean_reply.find("Depended on by `caller` (function) via `function_call` in `a_caller.py`"),
                  std::string::npos)
            << clean_reply;
        clean = index_content(index_path(workspace));
    }
    TempWorkspace workspace;
    write_far_helper_workspace(workspace);
    {
        Daemon daemon(workspace.str(), in_workspace(workspace));
        ASSERT_TRUE(daemon.wait_for_log("Starting initial workspace indexing..."));
        EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":7,"method":"indexFile","params":{"path":"a_caller.py"}})"),
                  R"({"id":7,"jsonrpc":"2.0","result":{"path":"a_caller.py","status":"ok"}})");
        ASSERT_EQ(SqliteReader(index_path(workspace)).count("SELECT COUNT(*) FROM files WHERE path = 'zz/lib.py'"), 0)
            << "indexFile was meant to be answered before the pass stored zz/lib.py";
        ASSERT_EQ(daemon.stderr_text().find("Initial indexing complete"), std::string::npos);
        EXPECT_EQ(daemon.kill_now(), 128 + SIGKILL);
    }
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart + 1));
        EXPECT_EQ(caller_dependencies(workspace), clean_reply);
        expect_consistent(workspace);
        EXPECT_EQ(index_content(index_path(workspace)), clean);
    }
}

// Indexes the workspace with one daemon and copies the log into the database file, so that the
// file alone holds the index and damage done to it reaches every page.
void index_into_the_file(const TempWorkspace& workspace) {
    {
        Daemon daemon(workspace.str());
        ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
        ASSERT_EQ(daemon.finish().status, 0);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(index_path(workspace).c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;", nullptr, nullptr,
                                nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
}

std::string read_bytes(const fs::path& path, std::size_t offset, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
}

unsigned big_endian(std::string_view bytes) {
    unsigned value = 0;
    for (const char byte : bytes) value = value << 8 | static_cast<unsigned char>(byte);
    return value;
}

// The first leaf page of `table`, whose root must be an interior page: the left child of the
// root's first cell. Not the last leaf, which opening the index reads for the table's largest id.
unsigned first_leaf_of(const fs::path& path, const std::string& table) {
    const SqliteReader db(path);
    const auto page_size = static_cast<std::size_t>(db.count("PRAGMA page_size"));
    const auto root = static_cast<std::size_t>(db.count("SELECT rootpage FROM sqlite_schema WHERE name = '" + table + "'"));
    const std::string page = read_bytes(path, (root - 1) * page_size, page_size);
    constexpr char kInteriorTablePage = 0x05;
    if (page.empty() || page[0] != kInteriorTablePage) return 0;
    const unsigned first_cell = big_endian(std::string_view(page).substr(12, 2));
    return big_endian(std::string_view(page).substr(first_cell, 4));
}

void overwrite_page(const fs::path& path, unsigned page) {
    const SqliteReader db(path);
    const auto page_size = static_cast<std::size_t>(db.count("PRAGMA page_size"));
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>((page - 1) * page_size));
    const std::string junk(page_size, '\xa5');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

constexpr const char* kNotBuilt = "TF-IDF index not built: the search finds no symbols until the next start";

// A damaged page that only the search index's read meets: the task still ends with a line that
// says so, in place of the line whoever waits for the index looks for, and the daemon serves on.
TEST(DamagedIndexTest, DamagedPageOfTheSymbolsEndsTheStartUpTaskWithItsLine) {
    TempWorkspace workspace;
    write_chain_workspace(workspace, 50);
    index_into_the_file(workspace);
    const unsigned leaf = first_leaf_of(index_path(workspace), "nodes");
    ASSERT_GT(leaf, 0U) << "the symbols fit one page";
    overwrite_page(index_path(workspace), leaf);

    Daemon daemon(workspace.str());
    EXPECT_TRUE(daemon.wait_for_log(kNotBuilt)) << daemon.stderr_text();
    daemon.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    const DaemonExit exit = daemon.finish();
    const std::string log = log_without_times(exit.err);
    EXPECT_EQ(exit.status, 0) << log;
    EXPECT_EQ(exit.out, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
    EXPECT_NE(log.find("ERROR vesk_daemon] Failed to read the symbols for the search index: database disk image is "
                       "malformed\nERROR vesk_daemon] " +
                       std::string(kNotBuilt) + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("TF-IDF index built"), std::string::npos) << log;
}

// A truncated index ends start-up with a message that names the file and the way out, and leaves
// the file as it was for whoever wants to look at it.
TEST(DamagedIndexTest, TruncatedIndexEndsStartUpNamingTheFileAndWhatToDo) {
    TempWorkspace workspace;
    write_chain_workspace(workspace, 50);
    index_into_the_file(workspace);
    fs::resize_file(index_path(workspace), fs::file_size(index_path(workspace)) / 2);
    const auto size = fs::file_size(index_path(workspace));

    const DaemonExit exit = run_daemon(workspace.str(), "");
    const std::string log = log_without_times(exit.err);
    EXPECT_EQ(exit.status, 1) << log;
    EXPECT_EQ(exit.out, "");
    EXPECT_TRUE(log.ends_with("INFO  vesk_daemon] vesK daemon starting\nError: Index database " +
                              index_path(workspace).string() +
                              " cannot be read (database disk image is malformed): delete it and its -wal and -shm "
                              "files to index the workspace afresh\n\nCaused by:\n    Error code 11: The database "
                              "disk image is malformed\n"))
        << log;
    EXPECT_EQ(fs::file_size(index_path(workspace)), size);
}

}  // namespace
}  // namespace vesk::testing
