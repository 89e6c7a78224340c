// A pass hashes a file in its walk and reads it again, later, to parse it. Whatever the file
// held in between, the hash stored with its rows is that of the bytes the rows came from, so a
// file that changes and changes back is read again by the next pass.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/logger.hpp"
#include "graph/file_queries.hpp"
#include "graph/graph_db.hpp"
#include "indexer/content_hash.hpp"
#include "indexer/file_collection.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/indexer.hpp"
#include "support/case_names.hpp"
#include "support/index_content.hpp"
#include "support/office_builder.hpp"
#include "support/sqlite_text.hpp"
#include "support/store_sql.hpp"
#include "support/temp_workspace.hpp"
#include "support/workspace_store.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ChangedAfterWalkTest : public testing::WorkspaceStoreTest {
protected:
    // The stored hash and the names of the nodes of `path`.
    std::string stored(const std::string& path) {
        return testing::query_rows(*db,
                                   "SELECT files.hash, group_concat(nodes.name || '=' || ifnull(nodes.signature, '')) "
                                   "FROM files LEFT JOIN nodes ON nodes.file_id = files.id WHERE files.path = '" +
                                       path + "' GROUP BY files.id");
    }

    // What a fresh daemon indexes from the tree as it is now.
    std::string clean_index() {
        const fs::path clean_path = workspace.path() / ".vesk" / "clean.db";
        fs::remove(clean_path);
        auto clean = GraphDB::open(clean_path.string());
        EXPECT_TRUE(clean);
        Indexer indexer = create_indexer(workspace.str());
        EXPECT_TRUE(index_workspace(indexer, **clean, nullptr));
        return testing::index_content(clean_path);
    }
};

struct RewriteCase {
    const char* name;
    const char* path;
    void (*write)(const fs::path& file, const std::string& word);
    const char* symbol;  // name=signature of the symbol of the content written after the walk
};

void markdown(const fs::path& file, const std::string& word) { std::ofstream(file) << "# " << word << " Heading\n"; }

void word_document(const fs::path& file, const std::string& word) {
    testing::write_zip(file, testing::docx_parts(testing::word_paragraph({word})));
}

class RewrittenAfterWalkTest : public ChangedAfterWalkTest, public ::testing::WithParamInterface<RewriteCase> {};

// The walk's entry still carries the hash of what the file held when it was walked.
TEST_P(RewrittenAfterWalkTest, StoresTheHashOfTheBytesParsed) {
    const RewriteCase& c = GetParam();
    const fs::path file = workspace.path() / c.path;
    c.write(file, "Walked");
    Indexer indexer = create_indexer(workspace.str());
    const WalkResult walk = collect_files(indexer.walk_config, nullptr);
    ASSERT_EQ(walk.files_to_index.size(), 1u);
    c.write(file, "Parsed");

    ASSERT_TRUE(parse_and_store_file(indexer, walk.files_to_index.front(), *db));
    EXPECT_EQ(stored(c.path), sha256_hex(workspace.read(c.path)) + "|" + c.symbol + "|\n");
}

INSTANTIATE_TEST_SUITE_P(Files, RewrittenAfterWalkTest,
                         ::testing::Values(RewriteCase{"Markdown", "notes.md", markdown, "Parsed Heading="},
                                           RewriteCase{"WordDocument", "letter.docx", word_document,
                                                       "Word Document=Parsed"}),
                         testing::NamedCase());

// The file events of one folder, as inotify reports them in the order they happened.
class FolderEvents {
public:
    explicit FolderEvents(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_MOVED_TO);
    }
    ~FolderEvents() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    bool watching() const { return fd_ >= 0; }

    // The next event on the file `name`; nullopt when none comes within 20 seconds.
    std::optional<std::uint32_t> next(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (true) {
            for (; !pending_.empty(); pending_.erase(pending_.begin())) {
                if (pending_.front().second != name) continue;
                const std::uint32_t mask = pending_.front().first;
                pending_.erase(pending_.begin());
                return mask;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                pending_.emplace_back(event->mask, event->len > 0 ? std::string(event->name) : std::string());
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // Waits for the event `mask` on `name`; returns whether an open of it came first.
    std::optional<bool> opened_before(const std::string& name, std::uint32_t mask) {
        bool opened = false;
        while (true) {
            const auto event = next(name);
            if (!event) return std::nullopt;
            if ((*event & mask) != 0) return opened;
            opened = opened || (*event & IN_OPEN) != 0;
        }
    }

private:
    int fd_;
    std::vector<std::pair<std::uint32_t, std::string>> pending_;
};

// The lines of `text` that name `path`.
std::string lines_naming(const std::string& path, const std::string& text) {
    std::string lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        if (line.find(path) != std::string_view::npos) lines.append(line).append("\n");
        start = end + 1;
    }
    return lines;
}

constexpr const char* kWalked = "def alpha():\n    return helper()\n";
constexpr const char* kParsed = "def beta():\n    return helper() + helper()\n";

// The branch switch of a terminal checkout and its way back, made exactly between the walk's
// read of the file and the pass's read of it, as the file events of its folder tell. When the
// walk gets through the other files before the first switch is in, the case cannot be set up.
TEST_F(ChangedAfterWalkTest, FileSwitchedAndSwitchedBackDuringThePassIsReadAgainByTheNext) {
    workspace.write("a/x.py", kWalked);
    workspace.write("z/lib.py", "def helper():\n    return 1\n");
    for (int i = 0; i < 1500; ++i) {
        workspace.write(fmt::format("z/m{}.py", i), fmt::format("def f{}():\n    return helper()\n", i));
    }
    const fs::path file = workspace.path() / "a" / "x.py";
    const auto switch_to = [&](const char* text) {
        workspace.write(".switch", text);
        fs::rename(workspace.path() / ".switch", file);
    };
    FolderEvents events(file.parent_path());
    if (!events.watching()) GTEST_SKIP() << "no inotify";

    auto pass = std::async(std::launch::async, [&] {
        Indexer indexer = create_indexer(workspace.str());
        return index_workspace(indexer, *db, nullptr).has_value();
    });
    bool set_up = false;
    if (events.opened_before("x.py", IN_CLOSE_NOWRITE).has_value()) {
        switch_to(kParsed);
        // An open before the switch is in is the pass's own read: too late.
        const auto late = events.opened_before("x.py", IN_MOVED_TO);
        set_up = late == false && events.opened_before("x.py", IN_CLOSE_NOWRITE) == true;
    }
    switch_to(kWalked);
    ASSERT_TRUE(pass.get());
    if (!set_up) GTEST_SKIP() << "the pass read the file before it was switched";

    EXPECT_EQ(stored("a/x.py"), sha256_hex(kParsed) + "|beta=def beta():|\n");
    auto previous = get_file_hashes(*db);
    ASSERT_TRUE(previous);
    Indexer indexer = create_indexer(workspace.str());
    ASSERT_TRUE(index_workspace(indexer, *db, &*previous));
    const std::string content = testing::index_content(index_path());
    const std::string clean = clean_index();
    EXPECT_EQ(lines_naming("a/x.py", content), lines_naming("a/x.py", clean));
    EXPECT_TRUE(content == clean) << "the index of the other files differs from a clean run's";
}

}  // namespace
}  // namespace vesk
