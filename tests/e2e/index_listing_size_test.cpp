// An index whose listing passes the longest reply line still gets an answer from the two tools
// that list it whole: the long lists stop where the line fits and say what they left out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "base/json.hpp"
#include "support/daemon_driver.hpp"
#include "support/index_beside_daemon.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;

// Hosts read a reply line whole; 8 MiB, line feed included, is the most one may hold.
constexpr std::size_t kLimit = 8388608;
constexpr std::size_t kLongPathFiles = 1100;

std::string tool_call(int id, const std::string& name) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":{}}})";
}

// The text of a tools/call reply line that succeeded.
std::string tool_text(const std::string& line) {
    auto reply = parse_json(line);
    EXPECT_TRUE(reply) << line.substr(0, 300);
    if (!reply || !reply->contains("result")) return "<no result: " + line.substr(0, 300) + ">";
    return (*reply)["result"]["content"][0]["text"].get<std::string>();
}

TEST(IndexListingSizeTest, ListingsPastTheLineLimitAreCutToFit) {
    TempWorkspace workspace;
    workspace.write("a.py", "def alpha():\n    return 1\n");
    Daemon daemon(workspace.str(), DaemonOptions{.cwd = workspace.str(), .env = {}});
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built", 60s)) << daemon.stderr_text();
    const std::string small_list = daemon.request(tool_call(1, "list_indexed_files"));

    // Rows of 8 KiB paths make a listing of about 9 MB without indexing that much.
    run_on_index(workspace,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
                 "INSERT INTO files (path, hash, language) SELECT printf('%08d/', i) || hex(zeroblob(4096)), 'h', "
                 "'rust' FROM n");

    const std::string list_line = daemon.request(tool_call(2, "list_indexed_files"));
    EXPECT_LE(list_line.size() + 1, kLimit);
    auto list = parse_json(tool_text(list_line));
    ASSERT_TRUE(list);
    const std::size_t listed = (*list)["files"].size();
    EXPECT_GT(listed, 0u);
    EXPECT_EQ(listed + (*list)["files_left_out"].get<std::size_t>(), kLongPathFiles + 1);
    EXPECT_EQ((*list)["total_files"], kLongPathFiles + 1);

    const std::string overview_line = daemon.request(tool_call(3, "get_project_overview"));
    EXPECT_LE(overview_line.size() + 1, kLimit);
    const std::string overview = tool_text(overview_line);
    EXPECT_TRUE(overview.starts_with("# Project Overview\n\n## Project Statistics\n- **Total Files**: 1101\n"));
    // a.py sorts after the long paths, so its row is among those left out.
    std::size_t rows = 0;
    for (auto at = overview.find(" | rust | 0 |\n"); at != std::string::npos; at = overview.find(" | rust | 0 |\n", at + 1)) {
        ++rows;
    }
    EXPECT_GT(rows, 0u);
    EXPECT_TRUE(overview.ends_with(" | rust | 0 |\n\n" + std::to_string(kLongPathFiles + 1 - rows) +
                                   " more files left out to keep the reply within its size limit.\n\n"
                                   "## Exported Symbols by File\nNo exported symbols indexed.\n"))
        << overview.substr(overview.size() - 300);

    // Once the listing fits again, it is the whole listing as before.
    run_on_index(workspace, "DELETE FROM files WHERE path <> 'a.py'");
    const std::string again = daemon.request(tool_call(1, "list_indexed_files"));
    EXPECT_EQ(again, small_list);
    EXPECT_EQ(daemon.finish().status, 0);
}

}  // namespace
}  // namespace vesk::testing
