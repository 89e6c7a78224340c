// Writers that share one store: a second daemon on the same workspace while the first one's pass
// waits on a slow parse, and a forceReindex sent while the start-up pass runs. Nobody waits long
// for a lock it cannot see, nothing written is lost, and the results are those of a clean run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_driver.hpp"
#include "support/index_content.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},)"
    R"("clientInfo":{"name":"shared-store","version":"1"}}})";
constexpr const char* kForceReindex = R"({"jsonrpc":"2.0","id":9,"method":"forceReindex"})";

fs::path index_path(const TempWorkspace& workspace) { return workspace.path() / ".vesk" / "index.db"; }

long long stored_files(const TempWorkspace& workspace) {
    if (!fs::exists(index_path(workspace))) return 0;
    return SqliteReader(index_path(workspace)).count("SELECT COUNT(*) FROM files");
}

// Waits until the index holds `count` files, up to `timeout`; says whether it came to that.
bool wait_for_stored_files(const TempWorkspace& workspace, long long count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (stored_files(workspace) >= count) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Small Python files, and last in walk order an HTML file of nested elements on one line that
// the parser works on until its bound gives it up: seconds, during which the first daemon's pass
// waits for it with everything before it stored.
constexpr int kSmallFiles = 300;

void write_workspace_with_slow_file(const TempWorkspace& workspace) {
    for (int i = 0; i < kSmallFiles; ++i) {
        workspace.write("src/m" + std::to_string(i) + ".py", "def fn_" + std::to_string(i) + "():\n    return 1\n");
    }
    std::string html = "<html><body>";
    while (html.size() < (std::size_t{2} << 20)) html += "<div>";
    workspace.write("zz.html", html + "\n");
}

TEST(SharedStoreTest, SecondDaemonStartsAndWritesWhileTheFirstWaitsOnASlowParse) {
    TempWorkspace workspace;
    write_workspace_with_slow_file(workspace);
    Daemon first(workspace.str());
    ASSERT_TRUE(first.wait_for_log("Starting initial workspace indexing...")) << first.stderr_text();
    // The small files are committed before the pass waits on the slow one; a pass that kept them
    // in its open transaction never shows them all, and the second daemon starts regardless.
    const bool committed = wait_for_stored_files(workspace, kSmallFiles, 2s);

    const auto started = Clock::now();
    Daemon second(workspace.str());
    const std::string initialized = second.request(kInitialize);
    const long long start_ms = elapsed_ms(started);
    ASSERT_NE(initialized.find(R"("id":1,"jsonrpc":"2.0","result":)"), std::string::npos)
        << "after " << start_ms << " ms: " << initialized << "\n" << second.stderr_text();

    constexpr int kCalls = 3;
    long long context_ms = 0;
    for (int i = 0; i < kCalls; ++i) {
        const auto sent = Clock::now();
        const std::string reply = second.request(
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_context","arguments":{"query":"fn_)" +
            std::to_string(i) + R"("}}})");
        context_ms = std::max(context_ms, elapsed_ms(sent));
        EXPECT_NE(reply.find(R"("id":2,"jsonrpc":"2.0","result":)"), std::string::npos) << reply;
    }
    const auto sent = Clock::now();
    const std::string path = (workspace.path() / "src" / "m1.py").string();
    const std::string indexed =
        second.request(R"({"jsonrpc":"2.0","id":3,"method":"indexFile","params":{"path":")" + path + R"("}})");
    const long long index_file_ms = elapsed_ms(sent);
    EXPECT_EQ(indexed, R"({"id":3,"jsonrpc":"2.0","result":{"path":")" + path + R"(","status":"ok"}})");
    std::printf("small files committed before the second start: %s; second daemon answered after %lld ms; "
                "get_context waited at most %lld ms; indexFile %lld ms\n",
                committed ? "yes" : "no", start_ms, context_ms, index_file_ms);

    // Waits for the first daemon's pass would reach the busy timeout of five seconds.
    EXPECT_LT(start_ms, 3000);
    EXPECT_LT(context_ms, 2000);
    EXPECT_LT(index_file_ms, 2000);
    EXPECT_EQ(first.stderr_text().find("Initial indexing complete"), std::string::npos)
        << "the first daemon was meant to be still waiting on the slow parse";
    const DaemonExit exit = second.finish();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.err.find("record_tool_call failed"), std::string::npos) << exit.err;
    first.kill_now();
    EXPECT_EQ(SqliteReader(index_path(workspace)).column("SELECT value FROM metadata WHERE key = 'queries_count'"),
              std::vector<std::string>{std::to_string(kCalls)});
}

// Modules that import and call the one before them: a start-up pass of a few seconds, with edges.
void write_chain(const TempWorkspace& workspace) {
    constexpr int kModules = 6000;
    for (int i = 0; i < kModules; ++i) {
        const std::string previous = std::to_string(i == 0 ? 0 : i - 1);
        const std::string name = std::to_string(i);
        workspace.write("py/p" + name + ".py", "from py.p" + previous + " import pfn_" + previous + "\n\ndef pfn_" +
                                                   name + "(x):\n    return pfn_" + previous + "(x)\n\nclass Box" +
                                                   name + ":\n    def open(self):\n        return pfn_" + name +
                                                   "(1)\n");
    }
}

struct ForceReindexRun {
    std::string reply;
    std::string content;
    long long ms = 0;
};

// forceReindex on a daemon whose start-up task has finished.
ForceReindexRun force_reindex_alone() {
    TempWorkspace workspace;
    write_chain(workspace);
    Daemon daemon(workspace.str());
    EXPECT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    ForceReindexRun run;
    const auto sent = Clock::now();
    run.reply = daemon.request(kForceReindex);
    run.ms = elapsed_ms(sent);
    EXPECT_EQ(daemon.finish().status, 0);
    run.content = index_content(index_path(workspace));
    return run;
}

TEST(SharedStoreTest, ForceReindexDuringTheStartUpPassRunsAfterItAndGivesTheCleanResult) {
    const ForceReindexRun alone = force_reindex_alone();
    ASSERT_NE(alone.reply.find(R"("scanned_files":6000)"), std::string::npos) << alone.reply;

    TempWorkspace workspace;
    write_chain(workspace);
    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("Starting initial workspace indexing...")) << daemon.stderr_text();
    ASSERT_TRUE(wait_for_stored_files(workspace, 50, 30s)) << daemon.stderr_text();
    ASSERT_EQ(daemon.stderr_text().find("Initial indexing complete"), std::string::npos)
        << "the start-up pass was meant to be still running";
    const auto sent = Clock::now();
    daemon.send(kForceReindex);
    const std::string reply = daemon.read_line(120s);
    const long long during_ms = elapsed_ms(sent);
    std::printf("forceReindex alone: %lld ms; sent during the start-up pass: %lld ms\n", alone.ms, during_ms);
    EXPECT_EQ(reply, alone.reply);

    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    const DaemonExit exit = daemon.finish();
    EXPECT_EQ(exit.status, 0);
    // One pass after the other: the request waited for the start-up pass, which it found running.
    const std::string log = exit.err;
    const auto waiting = log.find("handle_force_reindex: waiting for the indexing pass in progress");
    const auto pass_done = log.find("Initial indexing complete");
    const auto clearing = log.find("handle_force_reindex: clearing index");
    const auto built = log.find("TF-IDF index built");
    ASSERT_NE(waiting, std::string::npos) << log;
    EXPECT_LT(waiting, pass_done) << log;
    EXPECT_LT(pass_done, clearing) << log;
    EXPECT_LT(clearing, built) << log;
    EXPECT_EQ(index_content(index_path(workspace)), alone.content);
}

}  // namespace
}  // namespace vesk::testing
