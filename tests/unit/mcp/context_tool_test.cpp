/*
 * Tests handle_get_context, the symbol search tool, against a store seeded in SetUp with four
 * nodes in two files. Each call returns JSON with the matches, the query and the limit in effect,
 * adds to the token counters, and appends a call to the session memory file. The fixture's helpers
 * read both of these back. The cases cover how limit and kind_filter are parsed, LIKE wildcards in
 * the query and the bound on query length. Argument errors record nothing, while failures to
 * record only log a warning.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <string>

#include "mcp/handlers/context_tool.hpp"
#include "session/session_memory.hpp"
#include "workspace/vesk_layout.hpp"
#include "tool_fixture.hpp"

namespace vesk {
namespace {

using testing::NodeSpec;

// Nodes in insertion order, which is the store's scan order for these queries.
class ContextToolTest : public testing::ToolTest {
protected:
    // Three of the four names contain "name" in some case; forget is the one that does not, and it
    // is the only match when the query is forget.
    void SetUp() override {
        ToolTest::SetUp();
        const std::int64_t lib = add_file("src/lib.rs");
        add_node(lib, {.name = "getName", .line = 3});
        add_node(lib, {.name = "GetName", .kind = SymbolKind::Method, .line = 9});
        const std::int64_t user = add_file("src/user.ts", "typescript");
        add_node(user, {.name = "UserName", .kind = SymbolKind::Class, .line = 1});
        add_node(user, {.name = "forget", .line = 20});
    }

    // Fails the test on an error but still returns a string, so one failed call does not stop the
    // later expectations.
    std::string context(const Json& args) {
        auto result = handle_get_context(*state, args);
        EXPECT_TRUE(result) << result.error().message();
        return result ? dump_json(*result) : "<error>";
    }

    // Parses the memory file as the tool wrote it; a file that cannot be parsed fails the test and
    // yields an empty SessionMemory.
    SessionMemory memory() {
        auto text = workspace.read(".vesk/session-memory.json");
        auto read = read_session_memory(text);
        EXPECT_TRUE(read) << read.error().message();
        return read.value_or(SessionMemory{});
    }

    bool memory_exists() const { return std::filesystem::exists(session_memory_path(workspace.str())); }
};

TEST_F(ContextToolTest, ReturnsMatchesInStoreOrderAndRecordsTheCall) {
    EXPECT_EQ(context({{"query", "name"}}),
              "{\"count\":3,\"limit\":10,\"query\":\"name\",\"results\":["
              "{\"file\":\"src/lib.rs\",\"kind\":\"function\",\"line\":3,\"score\":1.0,\"symbol\":\"getName\"},"
              "{\"file\":\"src/lib.rs\",\"kind\":\"method\",\"line\":9,\"score\":1.0,\"symbol\":\"GetName\"},"
              "{\"file\":\"src/user.ts\",\"kind\":\"class\",\"line\":1,\"score\":1.0,\"symbol\":\"UserName\"}]}");
    // Three results cost 150 tokens, 50 for each, which matches the one-result and zero-result
    // tests below.
    EXPECT_EQ(token_stats(), (TokenStats{150, 0, 1}));

    const SessionMemory recorded = memory();
    ASSERT_EQ(recorded.sessions.size(), 1u);
    EXPECT_EQ(recorded.sessions[0].id, state->session_id);
    ASSERT_EQ(recorded.sessions[0].calls.size(), 1u);
    const SessionCall& call = recorded.sessions[0].calls[0];
    EXPECT_EQ(call.query, "name");
    // Sorted by bytes and without repeats, unlike the results.
    EXPECT_EQ(call.symbols, (std::vector<std::string>{"GetName", "UserName", "getName"}));
    EXPECT_EQ(call.files, (std::vector<std::string>{"src/lib.rs", "src/user.ts"}));
    EXPECT_EQ(call.tokens, 150u);
}

TEST_F(ContextToolTest, LimitArgument) {
    EXPECT_EQ(context({{"query", "get"}, {"limit", 1}}),
              "{\"count\":1,\"limit\":1,\"query\":\"get\",\"results\":["
              "{\"file\":\"src/lib.rs\",\"kind\":\"function\",\"line\":3,\"score\":1.0,\"symbol\":\"getName\"}]}");
    // Each of these leaves the default, so the reply shows a limit of 10 and all three matches.
    for (const Json& ignored : {Json(-5), Json(2.5), Json("3"), Json(nullptr), Json(1e1)}) {
        EXPECT_THAT(context({{"query", "get"}, {"limit", ignored}}), ::testing::StartsWith("{\"count\":3,\"limit\":10,"))
            << dump_json(ignored);
    }
    // The largest unsigned 64-bit value is accepted and echoed back unchanged.
    EXPECT_THAT(context({{"query", "get"}, {"limit", 18446744073709551615ull}}),
                ::testing::StartsWith("{\"count\":3,\"limit\":18446744073709551615,"));
}

TEST_F(ContextToolTest, LimitZeroStillRecordsTheCall) {
    // A zero limit returns no results and costs 0 tokens, yet still counts one query and writes a
    // session call.
    EXPECT_EQ(context({{"query", "get"}, {"limit", 0}}), "{\"count\":0,\"limit\":0,\"query\":\"get\",\"results\":[]}");
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 1}));
    ASSERT_EQ(memory().sessions.size(), 1u);
    EXPECT_EQ(memory().sessions[0].calls[0].tokens, 0u);
}

TEST_F(ContextToolTest, KindFilter) {
    EXPECT_EQ(context({{"query", "name"}, {"kind_filter", "class"}}),
              "{\"count\":1,\"limit\":10,\"query\":\"name\",\"results\":["
              "{\"file\":\"src/user.ts\",\"kind\":\"class\",\"line\":1,\"score\":1.0,\"symbol\":\"UserName\"}]}");
    // Exact comparison.
    EXPECT_THAT(context({{"query", "name"}, {"kind_filter", "Class"}}), ::testing::StartsWith("{\"count\":0,"));
    // Only the first 2 x limit matches are looked at: UserName is the third.
    EXPECT_THAT(context({{"query", "name"}, {"kind_filter", "class"}, {"limit", 1}}),
                ::testing::StartsWith("{\"count\":0,"));
    // A filter that is not a string filters nothing.
    EXPECT_THAT(context({{"query", "name"}, {"kind_filter", 1}}), ::testing::StartsWith("{\"count\":3,"));
}

TEST_F(ContextToolTest, QueryKeepsLikePatternsAndEmptyMatchesAll) {
    // The query becomes a LIKE pattern: empty matches all 4 nodes, the _ in g_t matches any one
    // character (getName, GetName, forget), and u%n matches only UserName.
    EXPECT_THAT(context({{"query", ""}}), ::testing::StartsWith("{\"count\":4,"));
    EXPECT_THAT(context({{"query", "g_t"}}), ::testing::StartsWith("{\"count\":3,"));
    EXPECT_THAT(context({{"query", "u%n"}}), ::testing::StartsWith("{\"count\":1,"));
}

TEST_F(ContextToolTest, MissingQueryRecordsNothing) {
    // Null arguments and an array in place of an object fail just as a missing or non-string query
    // does.
    for (const Json& args : {Json::object(), Json{{"query", 5}}, Json(nullptr), Json::array({"get"})}) {
        EXPECT_EQ(error_of(handle_get_context(*state, args)), "Missing 'query' parameter") << dump_json(args);
    }
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
    // The memory file is not even created when the arguments are refused.
    EXPECT_FALSE(memory_exists());
}

// SQLite takes a LIKE pattern of up to 50,000 bytes, and the query's pattern adds a '%' at each end.
TEST_F(ContextToolTest, LongestSearchableQueryAnswersAndALongerOneIsRefusedByName) {
    constexpr std::size_t kLongest = 49'998;
    const std::string name(kLongest, 'n');
    add_node(add_file("src/long.rs"), {.name = name, .line = 7});
    // A name of 49,998 bytes, which with its two % signs makes exactly 50,000, is found and costs
    // 50 tokens like any single result.
    EXPECT_THAT(context({{"query", name}}), ::testing::StartsWith("{\"count\":1,"));
    EXPECT_EQ(token_stats(), (TokenStats{50, 0, 1}));

    // One byte over, 50,001 bytes and 1 MiB are all refused with the same message, and the
    // counters and memory keep only the earlier call.
    for (const std::size_t bytes : {kLongest + 1, std::size_t{50'001}, std::size_t{1} << 20}) {
        EXPECT_EQ(error_of(handle_get_context(*state, {{"query", std::string(bytes, 'n')}})),
                  "Query too long: " + std::to_string(bytes) + " bytes, the symbol search takes at most 49998 bytes");
    }
    EXPECT_EQ(token_stats(), (TokenStats{50, 0, 1}));
    EXPECT_EQ(memory().sessions[0].calls.size(), 1u);
}

TEST_F(ContextToolTest, RecordingFailuresAreLoggedAndTheAnswerStands) {
    // A folder in place of the memory file, and no counters table.
    std::filesystem::create_directories(session_memory_path(workspace.str()));
    exec("DROP TABLE metadata");
    ::testing::internal::CaptureStderr();
    // Both recordings fail during this call, yet the answer is returned, and each failure gets its
    // own warning line on stderr.
    const std::string answer = context({{"query", "forget"}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(answer, ::testing::StartsWith("{\"count\":1,"));
    EXPECT_THAT(log, ::testing::HasSubstr("WARN  vesk_daemon::mcp] record_mcp_call failed in get_context: "));
    EXPECT_THAT(log, ::testing::HasSubstr(
                         "WARN  vesk_daemon::mcp] record_tool_call failed in get_context: no such table: metadata"));
}

}  // namespace
}  // namespace vesk
