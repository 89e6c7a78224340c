// A reply of "ok" to indexFile or removeFile is never taken back by a start-up pass that parsed
// the file before the request came: once the daemon is idle it holds what a fresh index of the
// tree holds. The pass is held on a slow file first in walk order while the files after it are
// parsed already; the test watches the files being read, so the requests come at that point
// whatever the machine's speed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "support/daemon_driver.hpp"
#include "support/index_content.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOldContent = "def old_func():\n    return 1\n";
constexpr const char* kNewContent = "def new_func():\n    return 2\n";

fs::path index_path(const TempWorkspace& workspace) { return workspace.path() / ".vesk" / "index.db"; }

// Nested elements on one line that the parser works on for seconds, until its bound gives it up.
void write_slow_file(const TempWorkspace& workspace) {
    std::string html = "<html><body>";
    while (html.size() < (std::size_t{1} << 20)) html += "<div>";
    workspace.write("a.html", html + "\n");
}

// Several parse workers, so that the files after the slow one are parsed while it is; requests
// name files relative to the workspace.
DaemonOptions parse_workers(const TempWorkspace& workspace) {
    return DaemonOptions{workspace.str(), {{"VESK_WORKER_THREADS", "4"}}};
}

std::string get_symbol(int id, const std::string& name) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"get_symbol",)"
                       R"("arguments":{{"name":"{}"}}}}}})",
                       id, name);
}

std::string not_found_reply(int id, const std::string& name) {
    return fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{{"content":[{{"text":"Symbol '{}' not found.",)"
                       R"("type":"text"}}],"isError":false}}}})",
                       id, name);
}

// The index a fresh daemon builds of the tree as it stands.
std::string clean_index_of(const TempWorkspace& workspace) {
    TempWorkspace fresh;
    for (const auto& entry : fs::recursive_directory_iterator(workspace.path())) {
        const fs::path relative = fs::relative(entry.path(), workspace.path());
        if (*relative.begin() == ".vesk" || !entry.is_regular_file()) continue;
        fresh.write(relative.string(), workspace.read(relative.string()));
    }
    Daemon daemon(fresh.str());
    EXPECT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    EXPECT_EQ(daemon.finish().status, 0);
    return index_content(index_path(fresh));
}

// Counts the reads of files to their end, as inotify reports them.
class ReadWatch {
public:
    ReadWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~ReadWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    void watch(const fs::path& file) {
        const int wd = ::inotify_add_watch(fd_, file.c_str(), IN_CLOSE_NOWRITE);
        ASSERT_GE(wd, 0) << file;
        reads_[wd] = 0;
        names_[file.filename().string()] = wd;
    }

    // Waits until `name` has been read to its end `count` times; says whether it came to that.
    bool wait_for_reads(const std::string& name, int count, std::chrono::milliseconds timeout = 60s) {
        const int wd = names_.at(name);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (reads_[wd] < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t size = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                ++reads_[event->wd];
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return true;
    }

private:
    int fd_;
    std::map<int, int> reads_;
    std::map<std::string, int> names_;
};

// Waits until the daemon's pass has parsed `name`: the walk reads the file once to hash it, the
// parse worker once more. Then checks that the pass is still held on the slow file, so that the
// request that follows comes before the pass stores what it parsed.
void wait_until_parsed_ahead(ReadWatch& reads, const Daemon& daemon, const std::string& name) {
    ASSERT_TRUE(reads.wait_for_reads(name, 2)) << daemon.stderr_text();
    ASSERT_EQ(daemon.stderr_text().find("Error parsing a.html"), std::string::npos)
        << "the slow file was meant to be still in the parser";
}

TEST(AcknowledgedWritesTest, RequestsDuringTheColdPassOutliveTheParsesItMadeBeforeThem) {
    TempWorkspace workspace;
    write_slow_file(workspace);
    workspace.write("b.py", kOldContent);
    workspace.write("c.py", "def gone_func():\n    return 3\n");
    ReadWatch reads;
    reads.watch(workspace.path() / "b.py");
    reads.watch(workspace.path() / "c.py");
    Daemon daemon(workspace.str(), parse_workers(workspace));
    wait_until_parsed_ahead(reads, daemon, "b.py");
    wait_until_parsed_ahead(reads, daemon, "c.py");

    workspace.write("b.py", kNewContent);
    fs::remove(workspace.path() / "c.py");
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":2,"method":"indexFile","params":{"path":"b.py"}})"),
              R"({"id":2,"jsonrpc":"2.0","result":{"path":"b.py","status":"ok"}})");
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":3,"method":"removeFile","params":{"path":"c.py"}})"),
              R"({"id":3,"jsonrpc":"2.0","result":{"path":"c.py","removed":0,"status":"ok"}})");
    ASSERT_EQ(daemon.stderr_text().find("Initial indexing complete"), std::string::npos)
        << "the requests were meant to come while the pass waits on the slow file";

    ASSERT_TRUE(daemon.wait_for_log("Initial indexing complete", 120s)) << daemon.stderr_text();
    EXPECT_EQ(daemon.request(get_symbol(4, "old_func")), not_found_reply(4, "old_func"));
    EXPECT_EQ(daemon.request(get_symbol(5, "gone_func")), not_found_reply(5, "gone_func"));
    const std::string found = daemon.request(get_symbol(6, "new_func"));
    EXPECT_NE(found.find("def new_func():"), std::string::npos) << found;
    EXPECT_EQ(daemon.finish().status, 0);
    EXPECT_EQ(index_content(index_path(workspace)), clean_index_of(workspace));
}

// The newer write comes from a second daemon on the same workspace, which leaves at once.
TEST(AcknowledgedWritesTest, AnotherDaemonsIndexFileDuringThePassOutlivesItsEarlierParse) {
    TempWorkspace workspace;
    write_slow_file(workspace);
    workspace.write("b.py", kOldContent);
    ReadWatch reads;
    reads.watch(workspace.path() / "b.py");
    Daemon first(workspace.str(), parse_workers(workspace));
    wait_until_parsed_ahead(reads, first, "b.py");

    workspace.write("b.py", kNewContent);
    {
        Daemon second(workspace.str(), DaemonOptions{workspace.str(), {}});
        EXPECT_EQ(second.request(R"({"jsonrpc":"2.0","id":2,"method":"indexFile","params":{"path":"b.py"}})"),
                  R"({"id":2,"jsonrpc":"2.0","result":{"path":"b.py","status":"ok"}})");
        EXPECT_EQ(second.finish().status, 0);
    }
    ASSERT_EQ(first.stderr_text().find("Initial indexing complete"), std::string::npos)
        << "the request was meant to come while the pass waits on the slow file";

    ASSERT_TRUE(first.wait_for_log("Initial indexing complete", 120s)) << first.stderr_text();
    EXPECT_EQ(first.request(get_symbol(3, "old_func")), not_found_reply(3, "old_func"));
    EXPECT_EQ(first.finish().status, 0);
    EXPECT_EQ(index_content(index_path(workspace)), clean_index_of(workspace));
}

}  // namespace
}  // namespace vesk::testing
