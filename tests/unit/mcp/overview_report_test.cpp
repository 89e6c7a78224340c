/*
 * Tests the size-bounded builders build_project_overview and build_indexed_files_list on hand-made
 * inputs, with no store involved. A ReplyRoom tells them how the answer will be wrapped
 * (tools/call text or a method result), what kind of answer it is and how long its reply line may
 * be. line_bytes rebuilds the exact reply line for request id 1, so each test can set a limit that
 * is just met and then check that one byte less changes the output. When rows do not fit, the
 * builders drop whole entries and say how many were left out.
 */
#include "mcp/handlers/overview_report.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mcp/reply_envelope.hpp"

namespace vesk {
namespace {

// Paths long enough that a table row outweighs the line that says how many rows were left out,
// with a quote that the reply line escapes.
const std::string kPad(80, 'x');
const std::string kPathA = "src/a" + kPad + ".rs";
// The quote in this path is escaped once in the JSON answer and again when the answer travels as
// tool text, so the two wraps differ in length.
const std::string kPathB = "src/b\"" + kPad + ".rs";
const std::string kPathC = "tool" + kPad + ".py";
// Passed to every ReplyRoom built by room(), and added to line_bytes where a test derives a limit.
constexpr std::size_t kIdAllowance = 100;

// Symbol counts of 3, 2 and 1 give the language totals, rust 2 and python 1, seen in kHead.
CountedFiles three_files() {
    return {{FileRow{1, kPathA, "rust"}, 3}, {FileRow{2, kPathB, "rust"}, 2}, {FileRow{3, kPathC, "python"}, 1}};
}

ExportedSymbol exported(const std::string& path, const std::string& name, const std::string& kind,
                        std::optional<std::string> signature) {
    NodeRow node;
    node.name = name;
    node.kind = kind;
    // Only exported nodes are given; the signature is optional, and the struct below has none.
    node.is_exported = 1;
    node.signature = std::move(signature);
    return ExportedSymbol{path, std::move(node)};
}

OverviewInputs overview_inputs(bool with_exported) {
    // The totals are 3 files, 6 symbols and 0 edges, matching the three rows' counts.
    OverviewInputs inputs{IndexCounts{3, 6, 0}, three_files(), {}};
    if (with_exported) {
        // Two symbols in the first path and one in the third; the 300-character signature makes
        // that last entry long.
        inputs.exported = {exported(kPathA, "Run", "struct", std::nullopt),
                           exported(kPathA, "main", "function", "pub fn main()"),
                           exported(kPathC, "Tool", "class", "class Tool(" + std::string(300, 'y') + ")")};
    }
    return inputs;
}

// The line that carries `answer` to a request with id 1, line feed included.
std::size_t line_bytes(AnswerWrap wrap, const Json& answer) {
    // ToolText carries a string answer as it is and any other answer as its dump inside the
    // tool-text result; MethodResult puts the answer straight into the reply.
    const Json result =
        wrap == AnswerWrap::ToolText ? tool_text_result(answer.is_string() ? answer.get<std::string>() : dump_json(answer))
                                     : answer;
    // The extra byte is the line feed that ends the reply line.
    return dump_json(success_reply(Json(1), result)).size() + 1;
}

ReplyRoom room(AnswerWrap wrap, AnswerKind kind, std::size_t line_limit) {
    return ReplyRoom(wrap, kind, line_limit, kIdAllowance);
}

// Everything up to the breakdown rows stays in every shortened report tried here.
const std::string kHead = "# Project Overview\n\n"
                          "## Project Statistics\n"
                          "- **Total Files**: 3\n"
                          "- **Total Symbols (Nodes)**: 6\n"
                          "- **Total Dependencies (Edges)**: 0\n\n"
                          "## Language Distribution\n"
                          "- **rust**: 2 files\n"
                          "- **python**: 1 files\n\n"
                          "## Top Files by Symbol Count\n"
                          "| File | Symbols |\n"
                          "| --- | --- |\n"
                          "| `" + kPathA + "` | 3 |\n"
                          "| `" + kPathB + "` | 2 |\n"
                          "| `" + kPathC + "` | 1 |\n\n"
                          "## Files Breakdown\n"
                          "| File Path | Language | Symbols Count |\n"
                          "| --- | --- | --- |\n";
const std::string kRowA = "| `" + kPathA + "` | rust | 3 |\n";
const std::string kAllRows = kRowA + "| `" + kPathB + "` | rust | 2 |\n" + "| `" + kPathC + "` | python | 1 |\n";
const std::string kExportedHeading = "\n## Exported Symbols by File\n";

// Printed in place of the dropped entries; entries is the plural noun, files or exported symbols.
std::string left_out(std::size_t count, const std::string& entries) {
    return fmt::format("\n{} more {} left out to keep the reply within its size limit.\n", count, entries);
}

// Each shortened report is the most that fits: one byte less room keeps fewer entries.
TEST(OverviewReportTest, ShortenedReportStopsWhereTheLineStillFits) {
    struct Case {
        const char* name;
        bool with_exported;
        std::string shortened;
    };
    // File rows are dropped before exported symbols are touched, and the exported heading always
    // stays, followed by either its entries, the left-out line or the nothing-exported line.
    const Case cases[] = {
        {"no file row", true, kHead + left_out(3, "files") + kExportedHeading + left_out(3, "exported symbols")},
        {"one file row", true, kHead + kRowA + left_out(2, "files") + kExportedHeading + left_out(3, "exported symbols")},
        {"one file row, nothing exported", false,
         kHead + kRowA + left_out(2, "files") + kExportedHeading + "No exported symbols indexed.\n"},
        {"every file row", true, kHead + kAllRows + kExportedHeading + left_out(3, "exported symbols")},
        {"one exported symbol", true,
         kHead + kAllRows + kExportedHeading + "\n### `" + kPathA + "`\n- `Run` (struct)\n" +
             left_out(2, "exported symbols")},
    };
    for (const AnswerWrap wrap : {AnswerWrap::ToolText, AnswerWrap::MethodResult}) {
        for (const Case& c : cases) {
            const OverviewInputs inputs = overview_inputs(c.with_exported);
            // A limit that the expected report's reply line plus the id allowance meets exactly.
            const std::size_t limit = line_bytes(wrap, Json(c.shortened)) + kIdAllowance;
            EXPECT_EQ(build_project_overview(inputs, room(wrap, AnswerKind::Text, limit)), c.shortened) << c.name;
            // One byte less must drop at least one more entry and still fit.
            const std::string less = build_project_overview(inputs, room(wrap, AnswerKind::Text, limit - 1));
            // A report that goes from the head straight to a blank line kept no file rows, so
            // there is nothing more to drop.
            if (c.shortened.starts_with(kHead + "\n")) {
                // Nothing is left to leave out: the shortest report comes back, for the server to refuse.
                EXPECT_EQ(less, c.shortened);
                continue;
            }
            EXPECT_LT(less.size(), c.shortened.size()) << c.name;
            EXPECT_LE(line_bytes(wrap, Json(less)) + kIdAllowance, limit - 1) << c.name;
        }
    }
}

// A report whose line fits is the whole report, byte for byte, however close to the limit.
TEST(OverviewReportTest, WholeReportIsKeptWhileItsLineFits) {
    for (const bool with_exported : {true, false}) {
        const OverviewInputs inputs = overview_inputs(with_exported);
        // A room with no limit yields the full report.
        const std::string whole = build_project_overview(inputs, ReplyRoom(AnswerWrap::ToolText, AnswerKind::Text));
        EXPECT_TRUE(whole.starts_with(kHead + kAllRows + kExportedHeading));
        for (const AnswerWrap wrap : {AnswerWrap::ToolText, AnswerWrap::MethodResult}) {
            // Here the limit is the full report's own line length, with no id allowance added.
            const std::size_t limit = line_bytes(wrap, Json(whole));
            EXPECT_EQ(build_project_overview(inputs, room(wrap, AnswerKind::Text, limit)), whole);
            const std::string shortened = build_project_overview(inputs, room(wrap, AnswerKind::Text, limit - 1));
            EXPECT_NE(shortened, whole);
            // Any shortening is announced by the left-out line.
            EXPECT_NE(shortened.find(" left out to keep the reply within its size limit.\n"), std::string::npos);
        }
    }
}

// The tools/call text escapes every quote of the JSON answer again; a method's result does not.
TEST(OverviewReportTest, FilesListIsCutToTheLineOfItsWrap) {
    // The list built with no limit is the reference for both wraps.
    const Json whole = build_indexed_files_list(three_files(), ReplyRoom(AnswerWrap::ToolText, AnswerKind::JsonValue));
    Json one_file = whole;
    // Erasing index 1 twice removes the second and third files, leaving only the first.
    one_file["files"].erase(1);
    one_file["files"].erase(1);
    one_file["files_left_out"] = 2;
    // Keys are dumped in sorted order, so files_left_out sits between files and languages; the
    // totals and language counts still describe all three files.
    EXPECT_EQ(dump_json(one_file),
              "{\"files\":[{\"language\":\"rust\",\"path\":\"" + kPathA + "\",\"symbols\":3}],\"files_left_out\":2,"
              "\"languages\":{\"python\":1,\"rust\":2},\"total_files\":3,\"total_symbols\":6}");
    for (const AnswerWrap wrap : {AnswerWrap::ToolText, AnswerWrap::MethodResult}) {
        const std::size_t whole_line = line_bytes(wrap, whole);
        // At the full list's own line length the list stays whole.
        EXPECT_EQ(build_indexed_files_list(three_files(), room(wrap, AnswerKind::JsonValue, whole_line)), whole);

        const std::size_t limit = line_bytes(wrap, one_file) + kIdAllowance;
        EXPECT_EQ(build_indexed_files_list(three_files(), room(wrap, AnswerKind::JsonValue, limit)), one_file);
        // One byte less than one file needs drops every file, and files_left_out then counts all
        // three.
        const Json none = build_indexed_files_list(three_files(), room(wrap, AnswerKind::JsonValue, limit - 1));
        EXPECT_EQ(none["files"], Json::array());
        EXPECT_EQ(none["files_left_out"], 3);
        EXPECT_LE(line_bytes(wrap, none) + kIdAllowance, limit - 1);
    }
    // The escaped line is the longer: a limit that fits the method's result shortens the tool's text.
    const std::size_t method_line = line_bytes(AnswerWrap::MethodResult, whole);
    EXPECT_EQ(build_indexed_files_list(three_files(), room(AnswerWrap::MethodResult, AnswerKind::JsonValue, method_line)),
              whole);
    EXPECT_TRUE(build_indexed_files_list(three_files(), room(AnswerWrap::ToolText, AnswerKind::JsonValue, method_line))
                    .contains("files_left_out"));
}

}  // namespace
}  // namespace vesk
