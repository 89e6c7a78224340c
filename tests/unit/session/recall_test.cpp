/*
 * Tests session recall, which gathers calls from the workspace's session memory file and from
 * .jsonl logs under .vesk/history, puts them newest first and renders them as a Markdown list
 * under a fixed heading. Each test writes files into its own TempWorkspace, then compares either
 * the rendered text or the calls recall_session_calls returns. Together they fix the ordering and
 * tie-breaking between the two sources, an entry's detail lines, query matching, the entry limit,
 * and which history lines and files are read. They also fix how a log longer than its read cap is
 * read from its end.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "session/recall.hpp"
#include "session/session_memory.hpp"
#include "support/temp_workspace.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {
namespace {

using vesk::testing::TempWorkspace;

// Timestamps are in milliseconds, so kBase + kMinute renders as 22:15 and kBase + 2 * kMinute as
// 22:16 in the expected texts.
constexpr std::uint64_t kMinute = 60000;
constexpr std::uint64_t kBase = 1700000040000;  // 2023-11-14 22:14 UTC

// Every rendering starts with this heading, the empty-result messages included.
const char* const kHeading = "### Session Recall\n\n";

// A history log record is the JSON that session_call_json gives, ended by a line feed.
std::string history_line(const SessionCall& call) {
    return session_call_json(call).dump() + "\n";
}

class SessionRecallTest : public ::testing::Test {
protected:
    // Overwrites the workspace's memory file with the formatted text of the memory, in the same
    // layout the recall reads.
    void write_memory(const SessionMemory& memory) const {
        workspace.write(".vesk/session-memory.json", format_session_memory(memory).value());
    }

    // Runs the whole path: gather the calls for the request, then render them. The second argument
    // tells the renderer whether a query was given, which picks the wording of the empty message.
    std::string recall(const RecallRequest& request = {}) const {
        return format_session_recall(recall_session_calls(workspace.str(), request), request.query.has_value());
    }

    // A query request keeps the default limit; a limit request has no query, so every call counts
    // toward it.
    static RecallRequest query(const std::string& text) { return RecallRequest{text, kDefaultRecallLimit}; }
    static RecallRequest limit(std::uint64_t count) { return RecallRequest{std::nullopt, count}; }

    TempWorkspace workspace;
};

// With no files at all both requests render only the heading and an empty message, and that
// message differs with and without a query.
TEST_F(SessionRecallTest, NothingRecorded) {
    EXPECT_EQ(recall(), std::string(kHeading) + "No past invocations recorded.");
    EXPECT_EQ(recall(query("x")), std::string(kHeading) + "No matching past invocations found for the query.");
}

// Newest first; on equal timestamps the memory file's calls come before the history logs'.
TEST_F(SessionRecallTest, MergesMemoryAndHistoryNewestFirst) {
    // m-old sits before m-new in the memory file, yet it is listed after h-mid from the log, so
    // sorting runs across both sources and not within each.
    write_memory(SessionMemory{{Session{"1", kBase, {SessionCall{"m-old", std::nullopt, {}, {}, 10, false, kBase},
                                                    SessionCall{"m-new", std::nullopt, {}, {}, 20, false,
                                                                kBase + 2 * kMinute}}}}});
    workspace.write(".vesk/history/log-2023-11.jsonl",
                    history_line(SessionCall{"h-mid", "did it", {}, {}, 0, false, kBase + kMinute}) +
                        history_line(SessionCall{"h-new", std::nullopt, {}, {}, 0, false, kBase + 2 * kMinute}));
    EXPECT_EQ(recall(), std::string(kHeading) +
                            "- `2023-11-14 22:16` **Query**: \"m-new\" (Tokens: 20)\n"
                            "- `2023-11-14 22:16` **Query**: \"h-new\" (Tokens: 0)\n"
                            "- `2023-11-14 22:15` **Query**: \"h-mid\" (Tokens: 0)\n"
                            "  - **Outcome**: did it\n"
                            "- `2023-11-14 22:14` **Query**: \"m-old\" (Tokens: 10)\n");
}

// full (kBase + kMinute) is listed before bare (kBase). Its seven symbols pass the five shown, so
// the last two are counted; its five files fit exactly. bare's empty outcome string gives no
// Outcome line, and only the stale call gets [Stale].
TEST_F(SessionRecallTest, EntryDetailLines) {
    const std::vector<std::string> seven{"a", "b", "c", "d", "e", "f", "g"};
    const std::vector<std::string> five{"1.rs", "2.rs", "3.rs", "4.rs", "5.rs"};
    write_memory(SessionMemory{{Session{"1", kBase,
                                        {SessionCall{"full", "done", seven, five, 3, true, kBase + kMinute},
                                         SessionCall{"bare", "", {}, {}, 0, false, kBase}}}}});
    EXPECT_EQ(recall(), std::string(kHeading) +
                            "- `2023-11-14 22:15` **Query**: \"full\" (Tokens: 3) [Stale]\n"
                            "  - **Outcome**: done\n"
                            "  - **Symbols**: `a`, `b`, `c`, `d`, `e` \u2026 (+2 more)\n"
                            "  - **Files**: `1.rs`, `2.rs`, `3.rs`, `4.rs`, `5.rs`\n"
                            "- `2023-11-14 22:14` **Query**: \"bare\" (Tokens: 0)\n");
}

TEST_F(SessionRecallTest, QueryMatchesQueryOrOutcomeByUnicodeLowerCase) {
    workspace.write(".vesk/history/log-2023-11.jsonl",
                    history_line(SessionCall{"Refactor the \xC3\x89T\xC3\x89 parser", std::nullopt, {}, {}, 0, false, kBase}) +
                        history_line(SessionCall{"other", "fixed the Lexer", {}, {}, 0, false, kBase + kMinute}) +
                        history_line(SessionCall{"unrelated", std::nullopt, {}, {}, 0, false, kBase + 2 * kMinute}));
    // Tells which of the three calls were shown by finding a double quote followed by the start of
    // each query.
    const auto shown = [&](const std::string& search) {
        const std::string text = recall(query(search));
        std::vector<std::string> queries;
        for (const char* name : {"Refactor", "other", "unrelated"}) {
            if (text.find(std::string("\"") + name) != std::string::npos) queries.push_back(name);
        }
        return queries;
    };
    EXPECT_EQ(shown("REFACTOR"), std::vector<std::string>{"Refactor"});
    EXPECT_EQ(shown("\xC3\xA9t\xC3\xA9"), std::vector<std::string>{"Refactor"});
    // The outcome is searched too: LEXER finds "other" only through its outcome text.
    EXPECT_EQ(shown("LEXER"), std::vector<std::string>{"other"});
    // An empty search matches every call.
    EXPECT_EQ(shown(""), (std::vector<std::string>{"Refactor", "other", "unrelated"}));
    EXPECT_EQ(recall(query("nowhere")),
              std::string(kHeading) + "No matching past invocations found for the query.");
}

// Twenty-two calls one millisecond apart, so q21 is the newest; a default request shows only 20 of
// them.
TEST_F(SessionRecallTest, LimitCountsShownEntries) {
    std::string log;
    for (std::uint64_t i = 0; i < 22; ++i) log += history_line(SessionCall{fmt::format("q{}", i), {}, {}, {}, 0, false, kBase + i});
    workspace.write(".vesk/history/log-2023-11.jsonl", log);
    const auto entries = [&](const RecallRequest& request) {
        const std::string text = recall(request);
        std::size_t count = 0;
        // Counts only entry lines, which start with "- `"; detail lines start with "  - **" and
        // are not counted.
        for (auto at = text.find("- `"); at != std::string::npos; at = text.find("- `", at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(entries(RecallRequest{}), 20u);
    EXPECT_EQ(entries(limit(2)), 2u);
    EXPECT_EQ(entries(limit(18446744073709551615ull)), 22u);
    // The limit keeps the newest calls, so q21 is one of the two shown.
    EXPECT_TRUE(recall(limit(2)).find("\"q21\"") != std::string::npos);
    // A limit of zero shows nothing, so the empty message appears even though calls exist, worded
    // by whether a query was given.
    EXPECT_EQ(recall(limit(0)), std::string(kHeading) + "No past invocations recorded.");
    EXPECT_EQ(recall(RecallRequest{"q", 0}), std::string(kHeading) + "No matching past invocations found for the query.");
}

// Lines that are empty, blank or not valid JSON are passed over without failing the read. A JSON
// array in field order, an object that uses a request key in place of query, and lines ending in
// CRLF are all read as calls.
TEST_F(SessionRecallTest, ReadsOnlyGoodLinesOfJsonlFilesInTheHistoryFolder) {
    const std::string good = history_line(SessionCall{"good", {}, {}, {}, 0, false, kBase});
    workspace.write(".vesk/history/log-2023-11.jsonl",
                    "\n   \n\xE3\x80\x80\r\n{broken\n" + good +
                        "[\"array form\",null,[],[],0,false," + std::to_string(kBase + kMinute) + "]\r\n" +
                        "{\"request\":\"request form\",\"timestamp\":" + std::to_string(kBase + 2 * kMinute) + "}");
    // Only files lying directly in the history folder whose names end in lower-case .jsonl, with
    // something before that ending, are read. A file holding bytes that are not valid UTF-8 is
    // dropped whole, its good line included.
    const std::string skipped = history_line(SessionCall{"skipped", {}, {}, {}, 0, false, kBase});
    workspace.write(".vesk/history/log-2023-12.JSONL", skipped);
    workspace.write(".vesk/history/log.txt", skipped);
    workspace.write(".vesk/history/.jsonl", skipped);
    workspace.write(".vesk/history/sub/log-2023-10.jsonl", skipped);
    workspace.write(".vesk/history/latin1.jsonl", skipped + "\xE9\n");
    // A memory file cut short adds no calls, yet the calls from the history log are still shown.
    workspace.write(".vesk/session-memory.json", "{\"sessions\": [");

    EXPECT_EQ(recall(), std::string(kHeading) +
                            "- `2023-11-14 22:16` **Query**: \"request form\" (Tokens: 0)\n"
                            "- `2023-11-14 22:15` **Query**: \"array form\" (Tokens: 0)\n"
                            "- `2023-11-14 22:14` **Query**: \"good\" (Tokens: 0)\n");
}

// A log that grew past what is read back still gives its newest records: those whose lines lie
// whole within its last kHistoryLogMaxBytes bytes. The oldest line, cut, is passed over.
TEST_F(SessionRecallTest, LogPastItsReadCapGivesItsNewestRecords) {
    struct Case {
        const char* name;
        std::ptrdiff_t into_middle;  // where the part read back starts, from the start of the middle line
        bool middle_shown;
    };
    const SessionCall newest{"newest", std::nullopt, {}, {}, 0, false, kBase + 2 * kMinute};
    const std::string oldest = history_line(SessionCall{"oldest", std::nullopt, {}, {}, 0, false, kBase});
    // Length of a line whose query is empty. Its timestamp has as many digits as the middle
    // line's, so this line's length plus a plain query's length is that query's line length.
    const std::size_t framing = history_line(SessionCall{"", std::nullopt, {}, {}, 0, false, kBase + kMinute}).size();
    for (const Case& c : {Case{"at the start of a line", 0, true}, Case{"on the line feed before it", -1, true},
                          Case{"one byte into it", 1, false}}) {
        SCOPED_TRACE(c.name);
        // The middle and newest lines together take kHistoryLogMaxBytes + into_middle bytes. With
        // 0 the read window starts at the middle line's first byte. With -1 it starts on the line
        // feed that ends the oldest line, so the middle line stays whole. With 1 it starts one
        // byte into the middle line, which is cut and passed over.
        const std::size_t middle_length =
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kHistoryLogMaxBytes) + c.into_middle) -
            history_line(newest).size();
        // The query of plain m letters needs no escaping, so the middle line is exactly
        // middle_length bytes long.
        const SessionCall middle{std::string(middle_length - framing, 'm'), std::nullopt, {}, {}, 0, false,
                                 kBase + kMinute};
        workspace.write(".vesk/history/log-2023-11.jsonl", oldest + history_line(middle) + history_line(newest));

        std::vector<std::string> shown;
        // Reads the calls unrendered and renames the long query middle so the expectation stays
        // short.
        for (const SessionCall& call : recall_session_calls(workspace.str(), {})) {
            shown.push_back(call.query == middle.query ? "middle" : call.query);
        }
        std::vector<std::string> expected{"newest"};
        if (c.middle_shown) expected.push_back("middle");
        EXPECT_EQ(shown, expected);
    }
}

// Calls are not de-duplicated across sources, so an identical call in the memory file and in a log
// is listed twice.
TEST_F(SessionRecallTest, SameWorkRecordedTwiceIsListedTwice) {
    const SessionCall call{"same", std::nullopt, {}, {}, 0, false, kBase};
    write_memory(SessionMemory{{Session{"1", kBase, {call}}}});
    workspace.write(".vesk/history/log-2023-11.jsonl", history_line(call));
    const std::string entry = "- `2023-11-14 22:14` **Query**: \"same\" (Tokens: 0)\n";
    EXPECT_EQ(recall(), std::string(kHeading) + entry + entry);
}

// Up to five names are shown in backticks; beyond five, the rest are counted after an ellipsis.
TEST(FormatNameListTest, FiveNamesThenACount) {
    EXPECT_EQ(format_name_list({"a"}), "`a`");
    EXPECT_EQ(format_name_list({"a", "b", "c", "d", "e"}), "`a`, `b`, `c`, `d`, `e`");
    EXPECT_EQ(format_name_list({"a", "b", "c", "d", "e", "f"}), "`a`, `b`, `c`, `d`, `e` \u2026 (+1 more)");
}

}  // namespace
}  // namespace vesk
