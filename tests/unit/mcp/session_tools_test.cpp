/*
 * Tests the session_log and session_recall tool handlers on a real workspace. session_log appends
 * one JSON line per call to a monthly file under .vesk/history and indexes that file in the store
 * as a jsonl document. session_recall reads those files back and lists each matching call as a
 * markdown bullet. The logging tests rebuild the log path from the returned millisecond timestamp,
 * keeping its first seven formatted characters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "graph/file_queries.hpp"
#include "base/clock.hpp"
#include "mcp/handlers/session_tools.hpp"
#include "session/session_memory.hpp"
#include "support/temp_workspace.hpp"
#include "tool_fixture.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class SessionLogTest : public vesk::testing::ToolTest {};

TEST_F(SessionLogTest, StoresTheArgumentsAndReportsWhereAndWhen) {
    // The numeric and null entries in files are dropped; only the string paths are stored.
    const Json args = Json::parse(R"({"request":"add tests","outcome":"done","files":["a.rs",3,null,"b.rs"]})");
    auto result = handle_session_log(*state, args);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE((*result)["timestamp"].is_number_unsigned());
    const auto timestamp = (*result)["timestamp"].get<std::uint64_t>();
    const std::string month = format_timestamp_ms(timestamp).substr(0, 7);
    const std::string path = workspace.str() + "/.vesk/history/log-" + month + ".jsonl";
    EXPECT_EQ(dump_json(*result), dump_json(Json{{"path", path}, {"status", "ok"}, {"timestamp", timestamp}}));

    const std::string log = workspace.read(".vesk/history/log-" + month + ".jsonl");
    const auto lines = split_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(read_session_call(lines[0]).value(),
              (SessionCall{"add tests", "done", {}, {"a.rs", "b.rs"}, 0, false, timestamp}));
    // Logging writes only the history file, never the session memory that pipeline calls fill.
    EXPECT_FALSE(fs::exists(workspace.path() / ".vesk/session-memory.json"));
}

TEST_F(SessionLogTest, IndexesTheLogAsAJsonLinesDocument) {
    auto result = handle_session_log(*state, Json::parse(R"({"request":"q"})"));
    ASSERT_TRUE(result) << result.error().message();
    const std::string month = format_timestamp_ms((*result)["timestamp"].get<std::uint64_t>()).substr(0, 7);
    auto files = get_all_files(db());
    ASSERT_TRUE(files) << files.error().message();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].path, ".vesk/history/log-" + month + ".jsonl");
    EXPECT_EQ((*files)[0].language, "jsonl");
}

TEST_F(SessionLogTest, FailedIndexingStillSucceedsWithTheLineWritten) {
    // Dropping the tables makes the indexing step fail, while the log line must still be written.
    auto dropped = db().with_connection([](sqlite3* connection) -> Status {
        if (sqlite3_exec(connection, "DROP TABLE edges; DROP TABLE nodes; DROP TABLE files;", nullptr, nullptr,
                         nullptr) != SQLITE_OK) {
            return fail(sqlite3_errmsg(connection));
        }
        return {};
    });
    ASSERT_TRUE(dropped) << dropped.error().message();
    auto result = handle_session_log(*state, Json::parse(R"({"request":"q"})"));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ((*result)["status"], "ok");
    const std::string month = format_timestamp_ms((*result)["timestamp"].get<std::uint64_t>()).substr(0, 7);
    const std::string log = workspace.read(".vesk/history/log-" + month + ".jsonl");
    EXPECT_EQ(split_lines(log).size(), 1u);
}

TEST_F(SessionLogTest, LooseArgumentTypesStoreDefaults) {
    // An empty request is still accepted, since only a non-string is refused. A numeric outcome is
    // stored as none, and a files string in place of an array is stored as no files.
    auto result = handle_session_log(*state, Json::parse(R"({"request":"","outcome":5,"files":"a.rs"})"));
    ASSERT_TRUE(result) << result.error().message();
    const auto timestamp = (*result)["timestamp"].get<std::uint64_t>();
    const std::string log = workspace.read(".vesk/history/log-" + format_timestamp_ms(timestamp).substr(0, 7) + ".jsonl");
    const auto lines = split_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(read_session_call(lines[0]).value(), (SessionCall{"", std::nullopt, {}, {}, 0, false, timestamp}));
}

TEST_F(SessionLogTest, MissingRequestWritesNothing) {
    // A null argument, an empty object, a numeric request and an array must all be refused alike.
    for (const Json& args : {Json(), Json::object(), Json::parse(R"({"request":5})"), Json::parse(R"(["request"])")}) {
        auto result = handle_session_log(*state, args);
        ASSERT_FALSE(result) << args.dump();
        EXPECT_EQ(result.error().message(), "Missing 'request' parameter");
    }
    // A refused call creates nothing, not even the history folder.
    EXPECT_FALSE(fs::exists(workspace.path() / ".vesk/history"));
}

TEST_F(SessionLogTest, HistoryFolderThatCannotBeMadeIsAnError) {
    // A regular file sits where the history folder should be made.
    workspace.write(".vesk/history", "a file in the way");
    auto result = handle_session_log(*state, Json::parse(R"({"request":"q"})"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Refused " + workspace.str() + "/.vesk/history: it is a regular file, not a folder");
}

// The arguments reach the recall as given; loose types fall back to no query and 20 entries.
TEST_F(SessionLogTest, RecallReadsQueryAndLimitLoosely) {
    constexpr std::uint64_t kBase = 1700000040000;  // 2023-11-14 22:14 UTC
    std::string log;
    // 22 calls, two more than the default limit, with one millisecond between timestamps.
    for (std::uint64_t i = 0; i < 22; ++i) {
        log += session_call_json(SessionCall{fmt::format("q{}", i), {}, {}, {}, 0, false, kBase + i}).dump() + "\n";
    }
    workspace.write(".vesk/history/log-2023-11.jsonl", log);
    const auto entries = [&](const Json& args) {
        const std::string text = text_of(handle_session_recall(*state, args));
        std::size_t count = 0;
        // Each listed call opens with a bullet and a backquote, so counting those counts entries.
        for (auto at = text.find("- `"); at != std::string::npos; at = text.find("- `", at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(entries(Json::object()), 20u);
    EXPECT_EQ(entries(Json()), 20u);
    EXPECT_EQ(entries(Json::parse(R"({"limit":2})")), 2u);
    // The largest unsigned 64-bit limit returns all 22 entries.
    EXPECT_EQ(entries(Json::parse(R"({"limit":18446744073709551615})")), 22u);
    // A negative, float, string or null limit is treated as if no limit was given.
    for (const char* loose : {R"({"limit":-1})", R"({"limit":2.0})", R"({"limit":"2"})", R"({"limit":null})"}) {
        EXPECT_EQ(entries(Json::parse(loose)), 20u) << loose;
    }
    // "Q21" finds only q21, so matching ignores case. q2 does not contain "21".
    EXPECT_EQ(entries(Json{{"query", "Q21"}}), 1u);
    EXPECT_EQ(entries(Json{{"query", nullptr}}), 20u);
    // A non-string query is ignored, as if none was given.
    EXPECT_EQ(entries(Json{{"query", 21}}), 20u);
    EXPECT_EQ(text_of(handle_session_recall(*state, Json{{"query", "nowhere"}})),
              "### Session Recall\n\nNo matching past invocations found for the query.");
}

}  // namespace
}  // namespace vesk
