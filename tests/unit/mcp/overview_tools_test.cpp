/*
 * Runs the two overview handlers against an index filled through the tool fixture:
 * handle_list_indexed_files returns a JSON summary of the indexed files, and
 * handle_get_project_overview returns a Markdown report. The tests pin the exact text and order of
 * every section and the ten-row cap of the top-files table. They also check that only the overview
 * records token usage, that a store error fails the overview, and that an accounting error is only
 * logged.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "mcp/handlers/overview_tools.hpp"
#include "tool_fixture.hpp"

namespace vesk {
namespace {

using testing::NodeSpec;

class OverviewToolsTest : public testing::ToolTest {
protected:
    // The result is dumped compactly; a failure is flagged and replaced by a placeholder so the
    // comparison fails visibly.
    std::string list_files() {
        auto result = handle_list_indexed_files(*state, AnswerWrap::ToolText);
        EXPECT_TRUE(result) << result.error().message();
        return result ? dump_json(*result) : "<error>";
    }

    // text_of takes the report text out of the tool-text result.
    std::string overview() { return text_of(handle_get_project_overview(*state, AnswerWrap::ToolText)); }

    // Three rust files (b.rs and c.rs tie), one markdown file without nodes, one python file.
    void fill_index() {
        const std::int64_t c = add_file("src/c.rs");
        // zeta is added before alpha and on an earlier line, so the exported list shows that it
        // sorts by name.
        add_node(c, {.name = "zeta", .line = 1, .is_exported = true, .signature = "pub fn zeta()"});
        add_node(c, {.name = "alpha", .kind = SymbolKind::Struct, .line = 5, .is_exported = true});
        const std::int64_t b = add_file("src/b.rs");
        const std::int64_t run = add_node(b, {.name = "run", .line = 1});
        add_node(b, {.name = "stop", .line = 2});
        const std::int64_t a = add_file("src/a.rs");
        const std::int64_t main_id = add_node(a, {.name = "main", .line = 1});
        // a.rs gets three nodes, the most of any file, so it leads the top-files table.
        add_node(a, {.name = "x", .kind = SymbolKind::Variable, .line = 2});
        add_node(a, {.name = "y", .kind = SymbolKind::Variable, .line = 3});
        // README.md has no nodes and stays at zero in every count.
        add_file("README.md", "markdown");
        add_node(add_file("tool.py", "python"), {.name = "Tool", .kind = SymbolKind::Class, .is_exported = true,
                                                 .signature = "class Tool"});
        // The single edge makes the edge total 1.
        add_edge(main_id, run, "function_call");
    }
};

TEST_F(OverviewToolsTest, EmptyIndex) {
    // An empty index gives an empty files list, empty languages and zero totals.
    EXPECT_EQ(list_files(), "{\"files\":[],\"languages\":{},\"total_files\":0,\"total_symbols\":0}");
    // Every heading and table header is printed even with no rows; only the exported section gets
    // a placeholder line.
    const std::string expected =
        "# Project Overview\n\n"
        "## Project Statistics\n"
        "- **Total Files**: 0\n"
        "- **Total Symbols (Nodes)**: 0\n"
        "- **Total Dependencies (Edges)**: 0\n\n"
        "## Language Distribution\n"
        "\n"
        "## Top Files by Symbol Count\n"
        "| File | Symbols |\n"
        "| --- | --- |\n"
        "\n"
        "## Files Breakdown\n"
        "| File Path | Language | Symbols Count |\n"
        "| --- | --- | --- |\n"
        "\n"
        "## Exported Symbols by File\n"
        "No exported symbols indexed.\n";
    EXPECT_EQ(overview(), expected);
    EXPECT_EQ(token_stats(), (TokenStats{static_cast<std::int64_t>(expected.size() / 4), 0, 1}));
}

TEST_F(OverviewToolsTest, ListIndexedFilesRecordsNothing) {
    fill_index();
    // Files come in path order, languages is an object keyed by name, and total_symbols counts all
    // eight nodes.
    EXPECT_EQ(list_files(),
              "{\"files\":["
              "{\"language\":\"markdown\",\"path\":\"README.md\",\"symbols\":0},"
              "{\"language\":\"rust\",\"path\":\"src/a.rs\",\"symbols\":3},"
              "{\"language\":\"rust\",\"path\":\"src/b.rs\",\"symbols\":2},"
              "{\"language\":\"rust\",\"path\":\"src/c.rs\",\"symbols\":2},"
              "{\"language\":\"python\",\"path\":\"tool.py\",\"symbols\":1}],"
              "\"languages\":{\"markdown\":1,\"python\":1,\"rust\":3},\"total_files\":5,\"total_symbols\":8}");
    // Listing files is not accounted.
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

TEST_F(OverviewToolsTest, ProjectOverviewReport) {
    fill_index();
    // Languages sort by file count with ties by name, top files by symbol count with ties by path,
    // and the breakdown by path. Exported symbols group by file path, sort by name within a file
    // and add the signature only when there is one.
    const std::string expected =
        "# Project Overview\n\n"
        "## Project Statistics\n"
        "- **Total Files**: 5\n"
        "- **Total Symbols (Nodes)**: 8\n"
        "- **Total Dependencies (Edges)**: 1\n\n"
        "## Language Distribution\n"
        "- **rust**: 3 files\n"
        "- **markdown**: 1 files\n"
        "- **python**: 1 files\n"
        "\n"
        "## Top Files by Symbol Count\n"
        "| File | Symbols |\n"
        "| --- | --- |\n"
        "| `src/a.rs` | 3 |\n"
        "| `src/b.rs` | 2 |\n"
        "| `src/c.rs` | 2 |\n"
        "| `tool.py` | 1 |\n"
        "| `README.md` | 0 |\n"
        "\n"
        "## Files Breakdown\n"
        "| File Path | Language | Symbols Count |\n"
        "| --- | --- | --- |\n"
        "| `README.md` | markdown | 0 |\n"
        "| `src/a.rs` | rust | 3 |\n"
        "| `src/b.rs` | rust | 2 |\n"
        "| `src/c.rs` | rust | 2 |\n"
        "| `tool.py` | python | 1 |\n"
        "\n"
        "## Exported Symbols by File\n"
        "\n### `src/c.rs`\n"
        "- `alpha` (struct)\n"
        "- `zeta` (function) `pub fn zeta()`\n"
        "\n### `tool.py`\n"
        "- `Tool` (class) `class Tool`\n";
    EXPECT_EQ(overview(), expected);
    // The overview is accounted at its byte length divided by four.
    EXPECT_EQ(token_stats(), (TokenStats{static_cast<std::int64_t>(expected.size() / 4), 0, 1}));
}

TEST_F(OverviewToolsTest, TopFilesKeepsTenFillingWithEmptyFilesInPathOrder) {
    // Ten files have no nodes and three have some. The table keeps ten rows, so only seven empty
    // files fit, taken in path order; f11 comes before z1 at one symbol each.
    for (const char* path : {"f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08", "f09", "f10"}) add_file(path);
    add_node(add_file("z1"), {.name = "a"});
    const std::int64_t z2 = add_file("z2");
    add_node(z2, {.name = "a"});
    add_node(z2, {.name = "b"});
    add_node(add_file("f11"), {.name = "a"});
    EXPECT_THAT(overview(), ::testing::HasSubstr("## Top Files by Symbol Count\n"
                                                 "| File | Symbols |\n"
                                                 "| --- | --- |\n"
                                                 "| `z2` | 2 |\n"
                                                 "| `f11` | 1 |\n"
                                                 "| `z1` | 1 |\n"
                                                 "| `f01` | 0 |\n"
                                                 "| `f02` | 0 |\n"
                                                 "| `f03` | 0 |\n"
                                                 "| `f04` | 0 |\n"
                                                 "| `f05` | 0 |\n"
                                                 "| `f06` | 0 |\n"
                                                 "| `f07` | 0 |\n"
                                                 "\n## Files Breakdown\n"));
}

TEST_F(OverviewToolsTest, StoreErrorFailsTheOverviewAndRecordsNothing) {
    fill_index();
    // A node kind that is not text makes the exported-symbol read fail after the other sections.
    exec("UPDATE nodes SET kind = x'00ff' WHERE name = 'zeta'");
    // The store's error text is returned unchanged.
    EXPECT_EQ(error_of(handle_get_project_overview(*state, AnswerWrap::ToolText)), "Invalid column type Blob at index: 4, name: kind");
    // A failed overview is not accounted.
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

TEST_F(OverviewToolsTest, AccountingFailureIsLoggedAndTheReportStands) {
    // Without the metadata table, recording the call fails; the index is otherwise empty.
    exec("DROP TABLE metadata");
    ::testing::internal::CaptureStderr();
    const std::string report = overview();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The full report still comes back.
    EXPECT_THAT(report, ::testing::EndsWith("No exported symbols indexed.\n"));
    // The failure goes to standard error as a warning that names the tool.
    EXPECT_THAT(log, ::testing::HasSubstr(
                         "WARN  vesk_daemon::mcp] record_tool_call failed in get_project_overview: no such table"));
}

}  // namespace
}  // namespace vesk
