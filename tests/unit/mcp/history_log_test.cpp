/*
 * Checks the monthly session history log from both ends: format_timestamp_ms,
 * append_history_record and read_session_call directly, then the session-log handler through the
 * shared tool fixture. Each appended call becomes one compact JSON line in a .jsonl file under
 * .vesk/history. The file name carries the year and month, taken from the first seven characters
 * of the formatted timestamp, and every test here finds the file it reads back that way. The tests
 * also pin what a failed or refused write leaves on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/utf8.hpp"
#include "support/file_size_limit.hpp"
#include "graph/file_queries.hpp"
#include "session/history_log.hpp"
#include "support/temp_workspace.hpp"
#include "tool_fixture.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using vesk::testing::TempWorkspace;

// Later tests add 60000 ms (one minute) to cross into the next month's log and subtract 86400000
// ms (one day) to stay inside this one.
constexpr std::uint64_t kLastMinuteOfJanuary2024 = 1706745540000;  // 2024-01-31 23:59 UTC

// The output is the UTC date and minute with seconds and milliseconds dropped, so adding 59999 ms
// keeps the minute while adding 60000 ms moves to the next one. The year widens past four digits
// instead of being clamped, up to the largest uint64 value.
TEST(FormatTimestampMsTest, UtcDateAndMinute) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "1970-01-01 00:00"},
        {951782400000, "2000-02-29 00:00"},
        {1700000000000, "2023-11-14 22:13"},
        {253402300799999, "9999-12-31 23:59"},
        {253402300800000, "10000-01-01 00:00"},
        {18446744073709551615ull, "584556019-04-03 14:25"},
        {kLastMinuteOfJanuary2024 + 59999, "2024-01-31 23:59"},
        {kLastMinuteOfJanuary2024 + 60000, "2024-02-01 00:00"},
    };
    for (const auto& [ms, expected] : cases) EXPECT_EQ(format_timestamp_ms(ms), expected) << ms;
}

class HistoryLogTest : public ::testing::Test {
protected:
    // Takes the year-month part of the log's file name and reads that log from the workspace.
    std::string log_text(std::string_view month) const {
        return workspace.read(".vesk/history/log-" + std::string(month) + ".jsonl");
    }

    TempWorkspace workspace;
};

TEST_F(HistoryLogTest, RecordIsOneCompactLineInFieldOrder) {
    SessionCall call{"fix \"it\"\nnow", std::nullopt, {}, {"a.rs", "\xC3\xA9.md"}, 0, false, kLastMinuteOfJanuary2024};
    auto path = append_history_record(workspace.str(), call);
    ASSERT_TRUE(path) << path.error().message();
    // The returned path is absolute, built on the workspace root.
    EXPECT_EQ(*path, workspace.str() + "/.vesk/history/log-2024-01.jsonl");
    // The line has no spaces, lists the fields in the order query, outcome, symbols, files,
    // tokens, stale, timestamp, and ends with exactly one line feed.
    EXPECT_EQ(log_text("2024-01"),
              "{\"query\":\"fix \\\"it\\\"\\nnow\",\"outcome\":null,\"symbols\":[],\"files\":[\"a.rs\",\"\xC3\xA9.md\"],"
              "\"tokens\":0,\"stale\":false,\"timestamp\":1706745540000}\n");
    // Reading the file text back gives an equal call, so the writer and the reader agree on every
    // field, including the missing outcome.
    EXPECT_EQ(read_session_call(log_text("2024-01")).value(), call);
}

TEST_F(HistoryLogTest, EachCallGoesToTheLogOfItsOwnMonth) {
    // One day before the constant, the constant itself, and one minute after it: the first two
    // share a month, and the third falls in the next.
    const std::uint64_t stamps[] = {kLastMinuteOfJanuary2024 - 86400000, kLastMinuteOfJanuary2024,
                                    kLastMinuteOfJanuary2024 + 60000};
    for (std::uint64_t stamp : stamps) {
        ASSERT_TRUE(append_history_record(workspace.str(), SessionCall{"q", "o", {}, {}, 0, false, stamp}));
    }
    const std::string january_text = log_text("2024-01");
    // Lines appear in append order, which the timestamp checks below rely on.
    const auto january = split_lines(january_text);
    ASSERT_EQ(january.size(), 2u);
    EXPECT_EQ(read_session_call(january[0])->timestamp, stamps[0]);
    EXPECT_EQ(read_session_call(january[1])->timestamp, stamps[1]);
    const std::string february_text = log_text("2024-02");
    const auto february = split_lines(february_text);
    ASSERT_EQ(february.size(), 1u);
    EXPECT_EQ(read_session_call(february[0])->timestamp, stamps[2]);
}

TEST_F(HistoryLogTest, WriteCutShortLeavesNoPartialLine) {
    const SessionCall call{"q", std::nullopt, {}, {}, 0, false, kLastMinuteOfJanuary2024};
    ASSERT_TRUE(append_history_record(workspace.str(), call));
    const std::string before = log_text("2024-01");

    Result<std::string> appended;
    {
        // While this object lives, the log may grow only ten bytes, which is less than the second
        // line (as long as the first). The braces end the limit before the checks run.
        vesk::testing::FileSizeLimit limit(before.size() + 10);
        appended = append_history_record(workspace.str(), call);
    }
    ASSERT_FALSE(appended);
    // The failed append left the log byte for byte as it was, with no fragment of the second line.
    EXPECT_EQ(log_text("2024-01"), before);

    ASSERT_TRUE(append_history_record(workspace.str(), call));
    // A later append with no limit adds exactly one whole line, so nothing from the refused write
    // was left behind to merge with it.
    EXPECT_EQ(log_text("2024-01"), before + before);
}

TEST_F(HistoryLogTest, LinkPlantedAtTheLogIsNotFollowed) {
    TempWorkspace outside;
    const fs::path target = outside.write("target.txt", "keep");
    fs::create_directories(workspace.path() / ".vesk/history");
    // The log's own path is a symbolic link to a file outside the workspace.
    fs::create_symlink(target, workspace.path() / ".vesk/history/log-2024-01.jsonl");
    // The append refuses instead of writing through the link, and the target keeps its content.
    EXPECT_FALSE(append_history_record(workspace.str(), SessionCall{"q", {}, {}, {}, 0, false, kLastMinuteOfJanuary2024}));
    EXPECT_EQ(outside.read("target.txt"), "keep");
}

// Runs the tool handlers against the fixture's server and workspace.
class SessionLogTest : public vesk::testing::ToolTest {};

TEST_F(SessionLogTest, StoresTheArgumentsAndReportsWhereAndWhen) {
    // files mixes strings with a number and a null; only the strings are stored.
    const Json args = Json::parse(R"({"request":"add tests","outcome":"done","files":["a.rs",3,null,"b.rs"]})");
    auto result = handle_session_log(server, args);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE((*result)["timestamp"].is_number_unsigned());
    const auto timestamp = (*result)["timestamp"].get<std::uint64_t>();
    // The handler picks the time itself, so the test derives the log's month from the timestamp
    // the handler reports.
    const std::string month = format_timestamp_ms(timestamp).substr(0, 7);
    const std::string path = workspace.str() + "/.vesk/history/log-" + month + ".jsonl";
    // Comparing the dumps checks the exact key set: path, status and timestamp, nothing more.
    EXPECT_EQ(dump_json(*result), dump_json(Json{{"path", path}, {"status", "ok"}, {"timestamp", timestamp}}));

    const std::string log = workspace.read(".vesk/history/log-" + month + ".jsonl");
    const auto lines = split_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(read_session_call(lines[0]).value(),
              (SessionCall{"add tests", "done", {}, {"a.rs", "b.rs"}, 0, false, timestamp}));
    // The handler writes only the history log; no session memory file appears.
    EXPECT_FALSE(fs::exists(workspace.path() / ".vesk/session-memory.json"));
}

TEST_F(SessionLogTest, IndexesTheLogAsAJsonLinesDocument) {
    auto result = handle_session_log(server, Json::parse(R"({"request":"q"})"));
    ASSERT_TRUE(result) << result.error().message();
    const std::string month = format_timestamp_ms((*result)["timestamp"].get<std::uint64_t>()).substr(0, 7);
    // The new log is indexed right away as the only file, under its workspace-relative path and
    // with the jsonl language.
    auto files = get_all_files(db());
    ASSERT_TRUE(files) << files.error().message();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].path, ".vesk/history/log-" + month + ".jsonl");
    EXPECT_EQ((*files)[0].language, "jsonl");
}

TEST_F(SessionLogTest, FailedIndexingStillSucceedsWithTheLineWritten) {
    // Dropping the graph tables makes indexing the new log fail.
    auto dropped = db().with_connection([](sqlite3* connection) -> Status {
        if (sqlite3_exec(connection, "DROP TABLE edges; DROP TABLE nodes; DROP TABLE files;", nullptr, nullptr,
                         nullptr) != SQLITE_OK) {
            return fail(sqlite3_errmsg(connection));
        }
        return {};
    });
    ASSERT_TRUE(dropped) << dropped.error().message();
    auto result = handle_session_log(server, Json::parse(R"({"request":"q"})"));
    // An indexing failure does not fail the call, and the line it wrote stays in the log.
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ((*result)["status"], "ok");
    const std::string month = format_timestamp_ms((*result)["timestamp"].get<std::uint64_t>()).substr(0, 7);
    const std::string log = workspace.read(".vesk/history/log-" + month + ".jsonl");
    EXPECT_EQ(split_lines(log).size(), 1u);
}

TEST_F(SessionLogTest, LooseArgumentTypesStoreDefaults) {
    // An empty request is accepted. A non-string outcome becomes null, and a files value that is
    // not an array becomes an empty list.
    auto result = handle_session_log(server, Json::parse(R"({"request":"","outcome":5,"files":"a.rs"})"));
    ASSERT_TRUE(result) << result.error().message();
    const auto timestamp = (*result)["timestamp"].get<std::uint64_t>();
    const std::string log = workspace.read(".vesk/history/log-" + format_timestamp_ms(timestamp).substr(0, 7) + ".jsonl");
    const auto lines = split_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(read_session_call(lines[0]).value(), (SessionCall{"", std::nullopt, {}, {}, 0, false, timestamp}));
}

TEST_F(SessionLogTest, MissingRequestWritesNothing) {
    // No arguments, an empty object, a non-string request and an array all fail with the same
    // message.
    for (const Json& args : {Json(), Json::object(), Json::parse(R"({"request":5})"), Json::parse(R"(["request"])")}) {
        auto result = handle_session_log(server, args);
        ASSERT_FALSE(result) << args.dump();
        EXPECT_EQ(result.error().message(), "Missing 'request' parameter");
    }
    // Rejection comes before any write: the history folder is not even created.
    EXPECT_FALSE(fs::exists(workspace.path() / ".vesk/history"));
}

TEST_F(SessionLogTest, HistoryFolderThatCannotBeMadeIsAnError) {
    // A regular file sits where the history folder must go, so creating the folder fails and the
    // handler passes the operating system's error text through.
    workspace.write(".vesk/history", "a file in the way");
    auto result = handle_session_log(server, Json::parse(R"({"request":"q"})"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "File exists (os error 17)");
}

}  // namespace
}  // namespace vesk
