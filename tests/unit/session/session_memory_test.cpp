/*
 * Tests the session memory: how `read_session_call` and `read_session_memory` accept or refuse
 * JSON text, the exact text `format_session_memory` writes, and how `record_mcp_call` grows the
 * file in a workspace's `.vesk` folder. The fixture records through one helper with fixed symbols,
 * files and token count, then checks the result by reading the file back and listing the folder.
 * Later tests write a starting file first, then record, then compare. They cover a file that can't
 * be read, failed writes, a link at the memory path, the size bound, and writers running at once
 * in threads or in a stopped forked process.
 */
#include <gtest/gtest.h>

#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/file_size_limit.hpp"
#include "session/session_memory.hpp"
#include "support/session_calls.hpp"
#include "support/temp_workspace.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using vesk::testing::TempWorkspace;

using vesk::testing::kMemoryFile;
using vesk::testing::make_call;

// ---- Reading rules ---------------------------------------------------------------------------

TEST(ReadSessionCallTest, ReadableForms) {
    // Field order is query, outcome, symbols, files, tokens, stale, timestamp, the same order the
    // seven-element array form uses. `make_call` leaves outcome null, both lists empty, tokens 0
    // and stale false, so `defaults` is what a record with only query and timestamp reads as.
    SessionCall full{"q", "o", {"a", "b"}, {"f"}, 3, true, 5};
    SessionCall defaults = make_call("q", 5);
    struct Case {
        const char* name;
        std::string text;
        SessionCall expected;
    };
    const Case cases[] = {
        {"all fields", R"({"query":"q","outcome":"o","symbols":["a","b"],"files":["f"],"tokens":3,"stale":true,"timestamp":5})",
         full},
        {"fields in any order", R"({"timestamp":5,"stale":true,"tokens":3,"files":["f"],"symbols":["a","b"],"outcome":"o","query":"q"})",
         full},
        {"request in place of query, defaults", R"({"request":"q","timestamp":5})", defaults},
        {"null outcome", R"({"query":"q","outcome":null,"timestamp":5})", defaults},
        {"unknown keys skipped whatever they hold, repeats included",
         R"({"query":"q","x":{"y":[1,-2.5,{"z":1,"z":2}]},"x":null,"Query":7,"timestamp":5})", defaults},
        {"seven-element array", R"(["q","o",["a","b"],["f"],3,true,5])", full},
        {"white space around the value", " \t\r\n{\"query\":\"q\",\"timestamp\":5}\n ", defaults},
        {"largest unsigned", R"({"query":"q","tokens":18446744073709551615,"timestamp":5})",
         SessionCall{"q", std::nullopt, {}, {}, 18446744073709551615ull, false, 5}},
    };
    for (const Case& c : cases) {
        auto call = read_session_call(c.text);
        // ASSERT stops at the first case that won't read, and the message shows the reader's own
        // error for it.
        ASSERT_TRUE(call) << c.name << ": " << call.error().message();
        EXPECT_EQ(*call, c.expected) << c.name;
    }
}

TEST(ReadSessionCallTest, UnreadableForms) {
    // 128 opening brackets then 128 closing ones. The reader refuses this depth even inside the
    // value of an unknown key it would otherwise skip.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"query and request", R"({"query":"q","request":"r","timestamp":5})"},
        {"query twice", R"({"query":"q","query":"q","timestamp":5})"},
        {"tokens twice", R"({"query":"q","tokens":1,"tokens":1,"timestamp":5})"},
        {"missing query", R"({"timestamp":5})"},
        {"key case matters", R"({"Query":"q","timestamp":5})"},
        {"missing timestamp", R"({"query":"q"})"},
        {"tokens with a fraction", R"({"query":"q","tokens":12.5,"timestamp":5})"},
        {"tokens with an exponent", R"({"query":"q","tokens":1e2,"timestamp":5})"},
        {"negative tokens", R"({"query":"q","tokens":-1,"timestamp":5})"},
        {"minus zero", R"({"query":"q","tokens":-0,"timestamp":5})"},
        {"tokens past 64 bits", R"({"query":"q","tokens":18446744073709551616,"timestamp":5})"},
        {"tokens as a string", R"({"query":"q","tokens":"3","timestamp":5})"},
        {"query as a number", R"({"query":1,"timestamp":5})"},
        {"outcome as a number", R"({"query":"q","outcome":5,"timestamp":5})"},
        {"stale as a number", R"({"query":"q","stale":0,"timestamp":5})"},
        {"stale null", R"({"query":"q","stale":null,"timestamp":5})"},
        {"symbols null", R"({"query":"q","symbols":null,"timestamp":5})"},
        {"a number among the files", R"({"query":"q","files":["a",1],"timestamp":5})"},
        {"array without its timestamp", R"(["q",null,[],[],0,false])"},
        {"array with an extra element", R"(["q",null,[],[],0,false,5,1])"},
        {"a string, not a record", R"("q")"},
        {"byte-order mark", "\xEF\xBB\xBF{\"query\":\"q\",\"timestamp\":5}"},
        {"text after the value", R"({"query":"q","timestamp":5} x)"},
        {"two values", R"({"query":"q","timestamp":5}{})"},
        {"empty text", ""},
        {"white space only", " \n"},
        {"malformed UTF-8 in a string", "{\"query\":\"\xC3\",\"timestamp\":5}"},
        {"nesting too deep inside a skipped value", R"({"query":"q","timestamp":5,"x":)" + deep + "}"},
    };
    // Each text must be refused as a whole. No partial record comes back.
    for (const Case& c : cases) {
        EXPECT_FALSE(read_session_call(c.text)) << c.name;
    }
}

TEST(ReadSessionMemoryTest, ReadsEachRecordInBothForms) {
    // The same single session, written three ways: the keyed form, the all-array form, and a keyed
    // form with keys shuffled, unknown keys added and `request` in place of `query`.
    const SessionMemory expected{{Session{"17", 5, {make_call("q", 5)}}}};
    for (const std::string text : {
             R"({"sessions":[{"id":"17","timestamp":5,"calls":[{"query":"q","timestamp":5}]}]})",
             R"([[["17",5,[["q",null,[],[],0,false,5]]]]])",
             R"({"other":1,"sessions":[{"calls":[{"request":"q","timestamp":5}],"id":"17","timestamp":5,"x":[]}]})",
         }) {
        auto memory = read_session_memory(text);
        ASSERT_TRUE(memory) << text << ": " << memory.error().message();
        EXPECT_EQ(*memory, expected) << text;
    }
    // An empty sessions list is readable. What is refused is a missing sessions key, as the next
    // test shows.
    auto empty = read_session_memory(R"({"sessions":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->sessions.empty());
}

// The cases are: no sessions key, sessions twice, sessions as an object, an empty top-level array,
// a session without calls, a numeric id, a repeated id, a session array too short, one bad call
// deep inside, text after the value, and a leading byte-order mark.
TEST(ReadSessionMemoryTest, AnyFaultMakesTheWholeTextUnreadable) {
    for (const std::string& text : {
             std::string(R"({})"),
             std::string(R"({"sessions":[],"sessions":[]})"),
             std::string(R"({"sessions":{}})"),
             std::string(R"([])"),
             std::string(R"({"sessions":[{"id":"1","timestamp":5}]})"),
             std::string(R"({"sessions":[{"id":1,"timestamp":5,"calls":[]}]})"),
             std::string(R"({"sessions":[{"id":"1","id":"2","timestamp":5,"calls":[]}]})"),
             std::string(R"({"sessions":[["1",5]]})"),
             std::string(R"({"sessions":[{"id":"1","timestamp":5,"calls":[{"query":"q","tokens":12.5,"timestamp":5}]}]})"),
             std::string(R"({"sessions":[]}})"),
             std::string("\xEF\xBB\xBF{\"sessions\":[]}"),
         }) {
        EXPECT_FALSE(read_session_memory(text)) << text;
    }
}

// ---- Writing form ----------------------------------------------------------------------------

TEST(FormatSessionMemoryTest, WritesFieldsInDeclarationOrderWithTwoSpaceIndentation) {
    SessionMemory memory;
    Session session{"1700000000000", 1700000000001, {}};
    session.calls.push_back(make_call("find \"x\"\n\x01", 1700000000001));
    session.calls.push_back(SessionCall{"\xC3\xA9t\xC3\xA9", "done", {"a", "b"}, {"src/x.rs"}, 42, false, 1700000000002});
    memory.sessions.push_back(session);
    // Empty arrays stay on one line as `[]`, a null outcome is written as `null`, and the text has
    // no trailing newline.
    const std::string expected =
        "{\n"
        "  \"sessions\": [\n"
        "    {\n"
        "      \"id\": \"1700000000000\",\n"
        "      \"timestamp\": 1700000000001,\n"
        "      \"calls\": [\n"
        "        {\n"
        "          \"query\": \"find \\\"x\\\"\\n\\u0001\",\n"
        "          \"outcome\": null,\n"
        "          \"symbols\": [],\n"
        "          \"files\": [],\n"
        "          \"tokens\": 0,\n"
        "          \"stale\": false,\n"
        "          \"timestamp\": 1700000000001\n"
        "        },\n"
        "        {\n"
        "          \"query\": \"\xC3\xA9t\xC3\xA9\",\n"
        "          \"outcome\": \"done\",\n"
        "          \"symbols\": [\n"
        "            \"a\",\n"
        "            \"b\"\n"
        "          ],\n"
        "          \"files\": [\n"
        "            \"src/x.rs\"\n"
        "          ],\n"
        "          \"tokens\": 42,\n"
        "          \"stale\": false,\n"
        "          \"timestamp\": 1700000000002\n"
        "        }\n"
        "      ]\n"
        "    }\n"
        "  ]\n"
        "}";
    auto text = format_session_memory(memory);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);
    // Reading the written text gives back an equal memory, so the writer and reader agree on every
    // field shown here.
    auto round_trip = read_session_memory(*text);
    ASSERT_TRUE(round_trip);
    EXPECT_EQ(*round_trip, memory);
}

TEST(FormatSessionMemoryTest, EmptyMemory) {
    // Even an empty memory keeps the sessions key, since a text without it is refused on reading.
    EXPECT_EQ(format_session_memory(SessionMemory{}).value(), "{\n  \"sessions\": []\n}");
}

// ---- record_mcp_call -------------------------------------------------------------------------

class RecordMcpCallTest : public ::testing::Test {
protected:
    Status record(std::string_view session_id, std::string_view query) {
        // Every recorded call carries the symbol `sym`, two files and 7 tokens, so the tests vary
        // only the session id and the query.
        return record_mcp_call(workspace.str(), session_id, query, {"sym"}, {"a.rs", "b.rs"}, 7);
    }

    SessionMemory read_back() const { return testing::read_memory_file(workspace); }
    std::vector<std::string> vesk_entries() const { return testing::vesk_entries(workspace); }

    TempWorkspace workspace;
};

TEST_F(RecordMcpCallTest, FirstCallCreatesTheFolderAndTheFile) {
    ASSERT_TRUE(record("100", "find parser"));
    const SessionMemory memory = read_back();
    ASSERT_EQ(memory.sessions.size(), 1u);
    const Session& session = memory.sessions[0];
    EXPECT_EQ(session.id, "100");
    ASSERT_EQ(session.calls.size(), 1u);
    // A new session takes its timestamp from the call that created it.
    EXPECT_EQ(session.calls[0].timestamp, session.timestamp);
    EXPECT_EQ(session.calls[0], (SessionCall{"find parser", std::nullopt, {"sym"}, {"a.rs", "b.rs"}, 7, false,
                                             session.timestamp}));
    // The file ends at its closing brace, just as `format_session_memory` writes it.
    EXPECT_FALSE(workspace.read(kMemoryFile).ends_with("\n"));
    // The folder holds only the memory file, so nothing used during the write is left behind.
    EXPECT_EQ(vesk_entries(), std::vector<std::string>{"session-memory.json"});
}

TEST_F(RecordMcpCallTest, CallsOfOneProcessShareTheFirstCallsSession) {
    ASSERT_TRUE(record("100", "one"));
    ASSERT_TRUE(record("100", "two"));
    const SessionMemory memory = read_back();
    ASSERT_EQ(memory.sessions.size(), 1u);
    ASSERT_EQ(memory.sessions[0].calls.size(), 2u);
    EXPECT_EQ(memory.sessions[0].calls[0].query, "one");
    EXPECT_EQ(memory.sessions[0].calls[1].query, "two");
    EXPECT_EQ(memory.sessions[0].timestamp, memory.sessions[0].calls[0].timestamp);
}

// Session id 100 appears twice. Only the first of them gets the new call and keeps its timestamp
// of 1. The later "100" and the "200" session are left equal to what was written, and the unknown
// id 300 gets a new session at the end.
TEST_F(RecordMcpCallTest, EarlierSessionsAreKeptAndTheFirstMatchingSessionGrows) {
    SessionMemory earlier{{Session{"100", 1, {make_call("old", 1)}}, Session{"200", 2, {make_call("b", 2)}},
                           Session{"100", 3, {make_call("c", 3)}}}};
    workspace.write(kMemoryFile, format_session_memory(earlier).value());
    ASSERT_TRUE(record("100", "again"));
    ASSERT_TRUE(record("300", "new"));
    const SessionMemory memory = read_back();
    ASSERT_EQ(memory.sessions.size(), 4u);
    ASSERT_EQ(memory.sessions[0].calls.size(), 2u);
    EXPECT_EQ(memory.sessions[0].calls[1].query, "again");
    EXPECT_EQ(memory.sessions[0].timestamp, 1u);
    EXPECT_EQ(memory.sessions[1], earlier.sessions[1]);
    EXPECT_EQ(memory.sessions[2], earlier.sessions[2]);
    EXPECT_EQ(memory.sessions[3].id, "300");
}

// Broken text is not an error. It is renamed to a name starting `session-memory.json.unreadable-`,
// its bytes unchanged, and a fresh file holding only the new call takes its place.
TEST_F(RecordMcpCallTest, UnreadableFileIsMovedAsideNotOverwritten) {
    workspace.write(kMemoryFile, "{\"sessions\": [ broken");
    ASSERT_TRUE(record("100", "q"));
    EXPECT_EQ(read_back().sessions.size(), 1u);
    const auto entries = vesk_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "session-memory.json");
    EXPECT_TRUE(entries[1].starts_with("session-memory.json.unreadable-")) << entries[1];
    EXPECT_EQ(workspace.read(".vesk/" + entries[1]), "{\"sessions\": [ broken");
}

// The old file must come through any failure of the rewrite untouched, and no temporary file
// may be left behind.
TEST_F(RecordMcpCallTest, FailedTemporaryWriteKeepsTheOldFile) {
    ASSERT_TRUE(record("100", "first"));
    const std::string before = workspace.read(kMemoryFile);


    Status recorded;
    {
        // The limit is scoped, so it is lifted before the last record. The rewritten file is
        // longer than `before`, so a cap at half of `before` stops the write part-way.
        vesk::testing::FileSizeLimit limit(before.size() / 2);
        recorded = record("100", "disk full part-way");
    }
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().message(), "File too large (os error 27)");
    // The failed record changes nothing: the old text is still in place byte for byte, and no
    // temporary file is left in the folder.
    EXPECT_EQ(workspace.read(kMemoryFile), before);
    EXPECT_EQ(vesk_entries(), std::vector<std::string>{"session-memory.json"});

    ASSERT_TRUE(record("100", "after the fault"));
    // Two calls, "first" and "after the fault": the call that failed was not kept anywhere.
    EXPECT_EQ(read_back().sessions[0].calls.size(), 2u);
}

// A writer's temporary file is its own: an entry left at another writer's temporary name (here
// a folder) neither blocks the rewrite nor is touched by it.
TEST_F(RecordMcpCallTest, EntryAtAnotherTemporaryNameIsLeftAlone) {
    ASSERT_TRUE(record("100", "first"));
    // The folder sits where a temporary file might go. The record below still succeeds and leaves
    // it in place.
    fs::create_directory(workspace.path() / ".vesk/session-memory.json.tmp");
    ASSERT_TRUE(record("100", "second"));
    EXPECT_TRUE(fs::is_directory(workspace.path() / ".vesk/session-memory.json.tmp"));
    EXPECT_EQ(read_back().sessions[0].calls.size(), 2u);
}

TEST_F(RecordMcpCallTest, FailuresOtherThanAMissingFileAreErrors) {
    // A folder at the memory path must fail the record rather than count as no file, and the
    // folder stays.
    fs::create_directories(workspace.path() / kMemoryFile);
    EXPECT_FALSE(record("100", "memory path is a folder"));
    EXPECT_TRUE(fs::is_directory(workspace.path() / kMemoryFile));

    TempWorkspace blocked;
    // A plain file named `.vesk` blocks the folder from being made. The record fails and the
    // file's text is untouched.
    blocked.write(".vesk", "a file where the folder belongs");
    EXPECT_FALSE(record_mcp_call(blocked.str(), "100", "q", {}, {}, 0));
    EXPECT_EQ(blocked.read(".vesk"), "a file where the folder belongs");
}

// Calls with 7 MB tasks, as run_pipeline records them: nine of them come close to what the
// memory is read back with, and the tenth would take it past.
TEST_F(RecordMcpCallTest, MemoryNeverPassesWhatItIsReadBackWith) {
    // Each call carries a 7,000,000-byte query, so the file size is ruled almost wholly by the
    // number of such calls.
    const std::string task(7'000'000, 't');
    SessionMemory memory{{Session{"100", 1, {}}}};
    for (std::uint64_t i = 1; i <= 9; ++i) memory.sessions[0].calls.push_back(make_call(task + std::to_string(i), i));
    workspace.write(kMemoryFile, format_session_memory(memory).value());

    // The tenth large call goes into a new session 200 and takes the file past the bound, so older
    // calls have to go.
    ASSERT_TRUE(record("200", task + "10"));
    ASSERT_TRUE(record("200", "small"));

    const auto size = fs::file_size(workspace.path() / kMemoryFile);
    EXPECT_LE(size, kSessionMemoryMaxBytes);
    const SessionMemory kept = read_back();
    ASSERT_EQ(kept.sessions.size(), 2u);
    // Cut to seven eighths of what is read back, so the small call after it goes in place.
    ASSERT_EQ(kept.sessions[0].calls.size(), 7u);
    // The two oldest calls of session 100 (queries ending 1 and 2) were dropped and 3 through 9
    // kept. Session 200 keeps both of its calls, so the oldest calls are the ones that go.
    EXPECT_EQ(kept.sessions[0].calls.front().query, task + "3");
    ASSERT_EQ(kept.sessions[1].calls.size(), 2u);
    EXPECT_EQ(kept.sessions[1].calls[0].query, task + "10");
    EXPECT_EQ(kept.sessions[1].calls[1].query, "small");
    EXPECT_EQ(vesk_entries(), std::vector<std::string>{"session-memory.json"});
}

// A call that could never be read back is refused, and the memory stays as it was.
TEST_F(RecordMcpCallTest, CallTooLargeToReadBackIsRefused) {
    ASSERT_TRUE(record("100", "first"));
    const std::string before = workspace.read(kMemoryFile);
    // A query of exactly the bound in bytes makes a file larger than the bound once the record's
    // keys and the rest of the file are added. It is refused before anything is written.
    const Status recorded = record("100", std::string(kSessionMemoryMaxBytes, 'q'));
    ASSERT_FALSE(recorded);
    EXPECT_TRUE(recorded.error().message().starts_with("The call takes ")) << recorded.error().message();
    EXPECT_TRUE(recorded.error().message().ends_with(
        fmt::format("bytes in the session memory, more than the {} bytes it is read back with", kSessionMemoryMaxBytes)));
    EXPECT_EQ(workspace.read(kMemoryFile), before);
    EXPECT_EQ(vesk_entries(), std::vector<std::string>{"session-memory.json"});
}

// A link at the memory path is neither read through nor replaced: what it points at may be
// another project's memory, or a file that never ends.
TEST_F(RecordMcpCallTest, LinkAtTheMemoryPathIsRefused) {
    // The link points into a second workspace, so the test can check that the target's text is
    // never changed.
    TempWorkspace outside;
    const std::string outside_text = format_session_memory(SessionMemory{}).value();
    const fs::path target = outside.write("elsewhere.json", outside_text);
    fs::create_directories(workspace.path() / ".vesk");
    fs::create_symlink(target, workspace.path() / kMemoryFile);

    const Status recorded = record("100", "q");
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().message(),
              "Refused " + workspace.str() + "/" + kMemoryFile + ": it is a symbolic link, not a regular file");
    EXPECT_EQ(outside.read("elsewhere.json"), outside_text);
    EXPECT_TRUE(fs::is_symlink(workspace.path() / kMemoryFile));
}

// Two recorders on one workspace at once, as two daemons would be: each rewrite starts from the
// file the other has just written, so every call of both survives, in each recorder's order.
TEST_F(RecordMcpCallTest, ConcurrentRecordersKeepEveryCall) {
    // Two threads record 40 calls each at once. If one rewrite did not start from the other's
    // result, calls would be lost and the counts below would fail.
    constexpr int kCalls = 40;
    const auto record_many = [&](const std::string& session) {
        for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(record(session, session + std::to_string(i)));
    };
    std::thread other(record_many, "200");
    record_many("100");
    other.join();

    const SessionMemory memory = read_back();
    ASSERT_EQ(memory.sessions.size(), 2u);
    for (const Session& session : memory.sessions) {
        ASSERT_EQ(session.calls.size(), static_cast<std::size_t>(kCalls)) << session.id;
        // Within each session the calls appear in the order that thread recorded them.
        for (int i = 0; i < kCalls; ++i) EXPECT_EQ(session.calls[static_cast<std::size_t>(i)].query, session.id + std::to_string(i));
    }
    EXPECT_EQ(vesk_entries(), std::vector<std::string>{"session-memory.json"});
}

// What the memory promises of the calls one writer recorded into its session, whatever
// interleaving of writers they met: each call once, in timestamp order, and in the order they
// were recorded wherever their timestamps differ (a merge may set calls of one millisecond in
// either order).
void expect_calls_kept(const std::vector<SessionCall>& calls, const std::vector<std::string>& recorded) {
    // First check that each recorded query appears exactly once, in any order. The order rules
    // follow.
    std::vector<std::string> queries;
    for (const SessionCall& call : calls) queries.push_back(call.query);
    ASSERT_TRUE(std::is_permutation(queries.begin(), queries.end(), recorded.begin(), recorded.end()))
        << fmt::format("{}", fmt::join(queries, " "));
    const auto recorded_at = [&](const SessionCall& call) {
        // The position of a call's query in `recorded`. Queries are unique here, so `find` gives
        // that call's place in recording order.
        return std::find(recorded.begin(), recorded.end(), call.query) - recorded.begin();
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        for (std::size_t j = i + 1; j < calls.size(); ++j) {
            SCOPED_TRACE(calls[i].query + " before " + calls[j].query);
            EXPECT_LE(calls[i].timestamp, calls[j].timestamp);
            // Calls with equal timestamps may come in either order, so only calls with different
            // timestamps are checked against recording order.
            if (calls[i].timestamp != calls[j].timestamp) {
                EXPECT_LT(recorded_at(calls[i]), recorded_at(calls[j]));
            }
        }
    }
}

// A peer stopped while it holds the lock, as a debugger or a job-control stop leaves it: the
// other writer waits its time, then writes without the lock. Once the peer runs again it must
// neither rename its stale text over those calls nor find its own temporary file taken away;
// every call of both survives, wherever in its rewrite the stop caught the peer.
TEST_F(RecordMcpCallTest, StoppedPeerHoldingTheLockLosesNoCall) {
    // The short wait is passed to `record_mcp_call` as its last argument. It bounds how long the
    // own calls wait on a lock held by the stopped peer before writing anyway.
    constexpr std::chrono::milliseconds kShortWait{30};
    constexpr int kPeerCalls = 6;
    constexpr int kOwnCalls = 2;
    // A large file makes each rewrite (read, write, sync) long enough for a stop to land in it.
    Session bulk{"0", 1, {}};
    // 3000 calls of 40 characters each make the file large, and each rewrite slow.
    for (int i = 0; i < 3000; ++i) bulk.calls.push_back(make_call(std::string(40, 'x'), 1));
    const std::string bulk_text = format_session_memory(SessionMemory{{bulk}}).value();

    // Each seed gives a different delay before the stop, so the peer is caught at different points
    // of its rewrites.
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(seed);
        workspace.write(kMemoryFile, bulk_text);
        std::mt19937 random(seed);
        // The child records six calls into session "peer". It leaves through `_exit`, which skips
        // exit handlers and stdio flushing, and gives status 1 if any call fails.
        const pid_t peer = ::fork();
        ASSERT_GE(peer, 0);
        if (peer == 0) {
            for (int i = 0; i < kPeerCalls; ++i) {
                if (!record_mcp_call(workspace.str(), "peer", fmt::format("p{}", i), {}, {}, 0, kShortWait)) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        // The peer runs for between 1,000 and 20,999 microseconds (1000 plus a remainder below
        // 20000) before it is stopped.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 20000));
        ::kill(peer, SIGSTOP);
        for (int i = 0; i < kOwnCalls; ++i) {
            // These two calls must succeed while the peer is stopped, possibly while it holds the
            // lock.
            EXPECT_TRUE(record_mcp_call(workspace.str(), "own", fmt::format("o{}", i), {}, {}, 0, kShortWait));
        }
        ::kill(peer, SIGCONT);
        int status = -1;
        ASSERT_EQ(::waitpid(peer, &status, 0), peer);
        // The peer exits with 0 only if all six of its records succeeded after it was resumed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer status " << status;

        const SessionMemory memory = read_back();
        std::map<std::string, std::vector<SessionCall>> calls;
        // A merge may leave one id in more than one session entry, so calls are gathered by id
        // before checking.
        for (const Session& session : memory.sessions) {
            calls[session.id].insert(calls[session.id].end(), session.calls.begin(), session.calls.end());
        }
        // The bulk session must come through every rewrite with all 3000 calls.
        EXPECT_EQ(calls["0"].size(), bulk.calls.size());
        std::vector<std::string> peer_queries;
        for (int i = 0; i < kPeerCalls; ++i) peer_queries.push_back(fmt::format("p{}", i));
        expect_calls_kept(calls["peer"], peer_queries);
        expect_calls_kept(calls["own"], {"o0", "o1"});
        fs::remove(workspace.path() / kMemoryFile);
    }
}

}  // namespace
}  // namespace vesk
