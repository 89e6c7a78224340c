/*
 * Tests appending session calls to per-month history logs: the record's exact JSON line and its
 * round trip, the choice of month by timestamp, refusal of records too long to read back, no
 * partial line after a failed write, and no following a link at the log path. The fixture holds a
 * temporary workspace, and log_text reads one month's log from it by its year-month name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "support/file_size_limit.hpp"
#include "session/history_log.hpp"
#include "support/temp_workspace.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using vesk::testing::TempWorkspace;

constexpr std::uint64_t kLastMinuteOfJanuary2024 = 1706745540000;  // 2024-01-31 23:59 UTC

class HistoryLogTest : public ::testing::Test {
protected:
    std::string log_text(std::string_view month) const {
        return workspace.read(".vesk/history/log-" + std::string(month) + ".jsonl");
    }

    TempWorkspace workspace;
};

TEST_F(HistoryLogTest, RecordIsOneCompactLineInFieldOrder) {
    // The query's quote and newline must come out escaped, while the non-ASCII file name keeps its
    // raw UTF-8 bytes.
    SessionCall call{"fix \"it\"\nnow", std::nullopt, {}, {"a.rs", "\xC3\xA9.md"}, 0, false, kLastMinuteOfJanuary2024};
    auto path = append_history_record(workspace.str(), call);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, workspace.str() + "/.vesk/history/log-2024-01.jsonl");
    EXPECT_EQ(log_text("2024-01"),
              "{\"query\":\"fix \\\"it\\\"\\nnow\",\"outcome\":null,\"symbols\":[],\"files\":[\"a.rs\",\"\xC3\xA9.md\"],"
              "\"tokens\":0,\"stale\":false,\"timestamp\":1706745540000}\n");
    // The written line, trailing newline included, must read back into a call equal to the one
    // appended.
    EXPECT_EQ(read_session_call(log_text("2024-01")).value(), call);
}

TEST_F(HistoryLogTest, EachCallGoesToTheLogOfItsOwnMonth) {
    // One day (86400000 ms) earlier stays in the same month, while one minute (60000 ms) later
    // crosses into the next month's log.
    const std::uint64_t stamps[] = {kLastMinuteOfJanuary2024 - 86400000, kLastMinuteOfJanuary2024,
                                    kLastMinuteOfJanuary2024 + 60000};
    for (std::uint64_t stamp : stamps) {
        ASSERT_TRUE(append_history_record(workspace.str(), SessionCall{"q", "o", {}, {}, 0, false, stamp}));
    }
    const std::string january_text = log_text("2024-01");
    const auto january = split_lines(january_text);
    ASSERT_EQ(january.size(), 2u);
    EXPECT_EQ(read_session_call(january[0])->timestamp, stamps[0]);
    EXPECT_EQ(read_session_call(january[1])->timestamp, stamps[1]);
    const std::string february_text = log_text("2024-02");
    const auto february = split_lines(february_text);
    ASSERT_EQ(february.size(), 1u);
    EXPECT_EQ(read_session_call(february[0])->timestamp, stamps[2]);
}

// A line the log could never give back is not written at all.
TEST_F(HistoryLogTest, RecordLongerThanALogIsReadBackWithIsRefused) {
    // The query alone fills kHistoryLogMaxBytes, so the full line exceeds it; the expected size
    // adds 1 for the newline.
    const SessionCall call{std::string(kHistoryLogMaxBytes, 'r'), std::nullopt, {}, {}, 0, false,
                           kLastMinuteOfJanuary2024};
    auto appended = append_history_record(workspace.str(), call);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message(),
              fmt::format("The history record takes {} bytes, more than the {} bytes a history log is read back with",
                          session_call_json(call).dump().size() + 1, kHistoryLogMaxBytes));
    // The refusal comes before the log file is even created.
    EXPECT_FALSE(fs::exists(workspace.path() / ".vesk/history/log-2024-01.jsonl"));
}

TEST_F(HistoryLogTest, WriteCutShortLeavesNoPartialLine) {
    const SessionCall call{"q", std::nullopt, {}, {}, 0, false, kLastMinuteOfJanuary2024};
    ASSERT_TRUE(append_history_record(workspace.str(), call));
    const std::string before = log_text("2024-01");

    Result<std::string> appended;
    {
        // The limit leaves room for only 10 more bytes, fewer than another full line of the same
        // size, and it ends with this block.
        vesk::testing::FileSizeLimit limit(before.size() + 10);
        appended = append_history_record(workspace.str(), call);
    }
    ASSERT_FALSE(appended);
    EXPECT_EQ(log_text("2024-01"), before);

    ASSERT_TRUE(append_history_record(workspace.str(), call));
    // The next append lands right after the first line, so the failed write left nothing behind to
    // trim.
    EXPECT_EQ(log_text("2024-01"), before + before);
}

TEST_F(HistoryLogTest, LinkPlantedAtTheLogIsNotFollowed) {
    TempWorkspace outside;
    const fs::path target = outside.write("target.txt", "keep");
    fs::create_directories(workspace.path() / ".vesk/history");
    fs::create_symlink(target, workspace.path() / ".vesk/history/log-2024-01.jsonl");
    EXPECT_FALSE(append_history_record(workspace.str(), SessionCall{"q", {}, {}, {}, 0, false, kLastMinuteOfJanuary2024}));
    // The append fails, and the link's target outside the workspace keeps its text.
    EXPECT_EQ(outside.read("target.txt"), "keep");
}

}  // namespace
}  // namespace vesk
