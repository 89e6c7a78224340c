#include "mcp/server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mcp/protocol_methods.hpp"
#include "mcp/reply_size.hpp"
#include "tool_fixture.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

// Hosts read a reply line whole; 8 MiB, line feed included, is the most one may hold.
constexpr std::size_t kLimit = 8388608;

class ReplySizeTest : public ToolTest {
protected:
    std::string answer(const Json& request) {
        return answer_request_line(*state, dump_json(request)).value_or("<no reply>");
    }

    static Json call_tool(std::string_view name, const Json& arguments) {
        return Json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", "tools/call"},
                    {"params", {{"name", name}, {"arguments", arguments}}}};
    }

    static Json call_method(std::string_view method, const Json& params) {
        return Json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    }

    Json full_text_of(const std::string& relative) const {
        return Json{{"path", (workspace.path() / relative).string()}, {"compression_level", 0}};
    }

    static std::string error_line(const std::string& message, const Json& id = 1) {
        return dump_json(Json{{"error", {{"code", -32603}, {"data", message}, {"message", "Internal error"}}},
                              {"id", id},
                              {"jsonrpc", "2.0"}});
    }

    static std::string refused(std::size_t line_bytes, std::string_view asked, std::string_view advice,
                               const Json& id = 1) {
        return error_line("Reply too large: the reply" + (asked.empty() ? "" : " to " + std::string(asked)) +
                              " would be " + std::to_string(line_bytes) + " bytes, over the limit of 8388608 bytes" +
                              (advice.empty() ? "" : "; " + std::string(advice)),
                          id);
    }
};

// The reply line to compress_file of an n-byte file at level 0 is the file's bytes plus a fixed
// frame while both counts have the same number of digits.
TEST_F(ReplySizeTest, LineOfExactlyTheLimitIsSentAndOneByteMoreIsRefused) {
    workspace.write("probe.txt", std::string(1'000'000, 'a'));
    const std::size_t frame = answer(call_tool("compress_file", full_text_of("probe.txt"))).size() - 1'000'000;
    const std::size_t fitting = kLimit - 1 - frame;

    workspace.write("fits.txt", std::string(fitting, 'a'));
    const Json fits_call = call_tool("compress_file", full_text_of("fits.txt"));
    const std::string sent = answer(fits_call);
    EXPECT_EQ(sent.size() + 1, kLimit);
    auto result = handle_tools_call(*state, fits_call["params"]);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(sent == dump_json(Json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", *result}}));

    workspace.write("over.txt", std::string(fitting + 1, 'a'));
    EXPECT_EQ(answer(call_tool("compress_file", full_text_of("over.txt"))),
              refused(kLimit + 1, "compress_file", "ask for a skeleton (compression_level 2) or a smaller file"));
}

// Every tool and method answer is measured as the line written, escapes and wrapping included,
// and each tool that can grow that far says how to ask it for less.
TEST_F(ReplySizeTest, ReplyOverTheLimitIsAFailureThatSaysHowToAskForLess) {
    // 2 MiB of a control byte: each is written \u0001 inside the tool's JSON text, and that text's
    // backslash is escaped again inside the reply line.
    workspace.write("controls.txt", std::string(std::size_t{2} << 20, '\x01'));
    for (int i = 0; i < 3; ++i) {
        workspace.write(".vesk/history/log-2026-0" + std::to_string(i + 1) + ".jsonl",
                        dump_json(Json{{"query", "recall " + std::string(std::size_t{3} << 20, 'q')},
                                       {"timestamp", 1000 + i}}) +
                            "\n");
    }
    struct Case {
        const char* name;
        Json request;
        const char* asked;
        std::string advice;
    };
    const Case cases[] = {
        {"escaped text", call_tool("compress_file", full_text_of("controls.txt")), "compress_file",
         "ask for a skeleton (compression_level 2) or a smaller file"},
        {"method compressFile", call_method("compressFile", full_text_of("controls.txt")), "compressFile",
         "ask for a skeleton (compression_level 2) or a smaller file"},
        {"tool session_recall", call_tool("session_recall", Json::object()), "session_recall",
         "ask for a smaller limit or a narrower query"},
        {"method session_recall", call_method("session_recall", Json{{"query", "recall"}}), "session_recall",
         "ask for a smaller limit or a narrower query"},
    };
    for (const Case& c : cases) {
        const std::string line = answer(c.request);
        ASSERT_TRUE(line.starts_with("{\"error\":")) << c.name << ": " << line.substr(0, 200);
        const std::size_t line_bytes = std::stoul(line.substr(line.find(" would be ") + 10));
        EXPECT_GT(line_bytes, kLimit) << c.name;
        EXPECT_EQ(line, refused(line_bytes, c.asked, c.advice)) << c.name;
    }
    // Asked for less, the same tool answers.
    EXPECT_TRUE(answer(call_tool("session_recall", {{"limit", 2}})).starts_with("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":"));
}

// The index listings answer at any size: their long lists stop where the line still fits, with
// the id allowance to spare, and say how many entries were left out.
TEST_F(ReplySizeTest, IndexListingsStopTheirListsWhereTheLineFits) {
    constexpr std::size_t kFiles = 1100;
    // Long paths make a big index listing without a big index: 8 KiB a path.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
         "INSERT INTO files (path, hash, language) SELECT printf('%08d/', i) || hex(zeroblob(4096)), 'h', 'rust' FROM n");
    constexpr std::size_t kEntryBytes = 8300;
    struct Case {
        const char* name;
        Json request;
        bool tool_text;
        bool markdown;
    };
    const Case cases[] = {
        {"tool list_indexed_files", call_tool("list_indexed_files", nullptr), true, false},
        {"method list_indexed_files", call_method("list_indexed_files", nullptr), false, false},
        {"tool get_project_overview", call_tool("get_project_overview", Json::object()), true, true},
        {"method get_project_overview", call_method("get_project_overview", nullptr), false, true},
    };
    for (const Case& c : cases) {
        const std::string line = answer(c.request);
        ASSERT_TRUE(line.starts_with("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":")) << c.name << ": " << line.substr(0, 200);
        EXPECT_LE(line.size() + 1, kLimit - ReplyRoom::kReplyIdAllowance) << c.name;
        EXPECT_GT(line.size() + 1, kLimit - ReplyRoom::kReplyIdAllowance - 2 * kEntryBytes) << c.name;
        auto reply = parse_json(line);
        ASSERT_TRUE(reply) << c.name;
        const Json& result = (*reply)["result"];
        const Json answer_value = c.tool_text ? Json(result["content"][0]["text"].get<std::string>()) : result;
        if (c.markdown) {
            const std::string text = answer_value.get<std::string>();
            std::size_t rows = 0;
            for (auto at = text.find(" | rust | 0 |\n"); at != std::string::npos; at = text.find(" | rust | 0 |\n", at + 1)) {
                ++rows;
            }
            EXPECT_GT(rows, 0u) << c.name;
            EXPECT_TRUE(text.ends_with("| rust | 0 |\n\n" + std::to_string(kFiles - rows) +
                                       " more files left out to keep the reply within its size limit.\n\n"
                                       "## Exported Symbols by File\nNo exported symbols indexed.\n"))
                << c.name;
            continue;
        }
        const Json list = c.tool_text ? *parse_json(answer_value.get<std::string>()) : answer_value;
        ASSERT_TRUE(list["files_left_out"].is_number_unsigned()) << c.name;
        EXPECT_GT(list["files"].size(), 0u) << c.name;
        EXPECT_EQ(list["files"].size() + list["files_left_out"].get<std::size_t>(), kFiles) << c.name;
        EXPECT_EQ(list["total_files"], kFiles) << c.name;
    }
    // Both overviews were sent, so both count.
    EXPECT_EQ(token_stats().queries_count, 2);
}

// get_symbol stops at the section that takes its text past the limit: a name defined thousands of
// times in one generated file would otherwise be read and described whole, only to be refused.
TEST_F(ReplySizeTest, GetSymbolStopsBuildingOnceItsTextPassesTheLimit) {
    constexpr int kSections = 12;
    const std::string line(std::size_t{1} << 20, 'x');
    std::string text;
    for (int i = 0; i < kSections; ++i) text += line + "\n";
    workspace.write("src/wide.rs", text);
    const std::int64_t file = add_file("src/wide.rs");
    for (int i = 0; i < kSections; ++i) add_node(file, {.name = "wide", .line = static_cast<std::uint32_t>(i + 1)});

    const std::string refusal = answer(call_tool("get_symbol", {{"name", "wide"}}));
    const std::string prefix = "Reply too large: the reply to get_symbol would be more than ";
    const auto at = refusal.find(prefix);
    ASSERT_NE(at, std::string::npos) << refusal.substr(0, 300);
    const std::size_t built = std::stoul(refusal.substr(at + prefix.size()));
    EXPECT_GE(built, kLimit);
    EXPECT_LT(built, kLimit + line.size() + 200) << "sections were described past the one that crossed the limit";
    EXPECT_EQ(refusal, error_line(prefix + std::to_string(built) +
                                  " bytes, over the limit of 8388608 bytes; name the file_path of one definition, or "
                                  "ask for a skeleton (compression_level 2)"));
    EXPECT_EQ(token_stats().queries_count, 0);

    // So many definitions that their locations alone pass the limit: refused before any is read.
    const std::string long_path = "gen/" + std::string(4000, 'p') + ".rs";
    const std::int64_t generated = add_file(long_path);
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2200) "
         "INSERT INTO nodes (file_id, name, kind, line, col) SELECT " + std::to_string(generated) +
         ", 'many', 'function', i, 1 FROM n");
    const std::string located = answer(call_tool("get_symbol", {{"name", "many"}}));
    const auto located_at = located.find(prefix);
    ASSERT_NE(located_at, std::string::npos) << located.substr(0, 300);
    const std::size_t heads = std::stoul(located.substr(located_at + prefix.size()));
    EXPECT_GE(heads, kLimit);
    EXPECT_LT(heads, kLimit + long_path.size() + 100);
}

// A failure's text can quote the request, and the id is echoed: neither may make the line too long.
TEST_F(ReplySizeTest, LongErrorsAndLongIdsStillGetALineThatFits) {
    const std::string long_name(9 << 20, 'm');
    const std::size_t unknown_method = error_line("Unknown method: " + long_name).size() + 1;
    EXPECT_EQ(answer(call_method(long_name, nullptr)), refused(unknown_method, "", ""));
    const std::size_t unknown_tool = error_line("Unknown tool: " + long_name).size() + 1;
    EXPECT_EQ(answer(call_tool(long_name, nullptr)), refused(unknown_tool, "", ""));

    const Json ping = {{"id", long_name}, {"jsonrpc", "2.0"}, {"method", "ping"}};
    const std::size_t pong = dump_json(Json{{"id", long_name}, {"jsonrpc", "2.0"}, {"result", Json::object()}}).size() + 1;
    EXPECT_EQ(answer(ping), refused(pong, "", "", nullptr));
}

// A refused reply was never sent: it counts no tokens and leaves no call in the session memory.
TEST_F(ReplySizeTest, RefusedReplyRecordsNothing) {
    const std::int64_t file = add_file("src/long.rs");
    for (int i = 0; i < 9; ++i) add_node(file, {.name = "needle" + std::to_string(i) + std::string(1 << 20, 'x')});
    const fs::path memory = workspace.path() / ".vesk" / "session-memory.json";

    EXPECT_TRUE(answer(call_tool("get_context", {{"query", "needle"}, {"limit", 20}})).starts_with("{\"error\":"));
    workspace.write("big.txt", std::string(kLimit - 10, 'a'));
    EXPECT_TRUE(answer(call_tool("compress_file", full_text_of("big.txt"))).starts_with("{\"error\":"));
    EXPECT_EQ(token_stats().queries_count, 0);
    EXPECT_EQ(token_stats().tokens_sent, 0);
    EXPECT_FALSE(fs::exists(memory));

    EXPECT_TRUE(answer(call_tool("get_context", {{"query", "needle"}, {"limit", 1}})).starts_with("{\"id\":1,"));
    EXPECT_EQ(token_stats().queries_count, 1);
    EXPECT_EQ(token_stats().tokens_sent, 50);
    EXPECT_NE(workspace.read(".vesk/session-memory.json").find("\"needle\""), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
