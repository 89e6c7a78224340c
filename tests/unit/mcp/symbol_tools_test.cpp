/*
 * Tests the three symbol handlers, get_symbol, get_dependencies and get_file_summary, against a
 * real store and a small Rust file written into the temporary workspace. SetUp seeds the nodes add
 * and double with a function_call edge from double to add. Each test then adds its own files,
 * nodes or edges before calling a handler and comparing the whole Markdown answer. Most tests then
 * read the counters through token_stats. A successful answer adds its byte length divided by four
 * to tokens sent and one query, while not-found answers, argument errors and store failures add
 * nothing.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "mcp/handlers/symbol_tools.hpp"
#include "tool_fixture.hpp"

namespace vesk {
namespace {

using testing::NodeSpec;

constexpr std::string_view kLibSource =
    "// math helpers\n"
    "pub fn add(a: i32, b: i32) -> i32 {\n"
    "    // sum\n"
    "    a + b\n"
    "}\n"
    "\n"
    "pub fn double(x: i32) -> i32 {\n"
    "    add(x, x)\n"
    "}\n";

// src/lib.rs with add (line 2) and double (line 7), double calling add.
class SymbolToolsTest : public testing::ToolTest {
protected:
    void SetUp() override {
        // Must run first because it creates state, which every helper below writes through.
        ToolTest::SetUp();
        // The text must exist on disk because get_symbol takes the code block from the workspace
        // file, and an indexed file that is absent gets no block.
        workspace.write("src/lib.rs", kLibSource);
        lib = add_file("src/lib.rs");
        // The signature and exported flag are stored, but the get_symbol answers below do not show
        // them.
        add_id = add_node(lib, {.name = "add", .line = 2, .is_exported = true, .signature = "pub fn add(a: i32, b: i32) -> i32"});
        double_id = add_node(lib, {.name = "double", .line = 7});
        // The direction matters: add's answer lists double after a left arrow, and double's answer
        // lists add after a right arrow.
        add_edge(double_id, add_id, "function_call");
    }

    // text_of records a test failure when the handler errs or answers with something other than a
    // string.
    std::string get_symbol(const Json& args) { return text_of(handle_get_symbol(*state, args)); }

    // Ids of the seeded file and nodes, filled in by SetUp.
    std::int64_t lib = 0;
    std::int64_t add_id = 0;
    std::int64_t double_id = 0;
};

TEST_F(SymbolToolsTest, GetSymbolShowsLocationSourceAndBothDirections) {
    const std::string expected =
        "## add\n\n"
        "`src/lib.rs` L2 (function)\n\n"
        "```rs\n"
        "pub fn add(a: i32, b: i32) -> i32 {\n"
        "    // sum\n"
        "    a + b\n"
        "}\n"
        "\n"
        "```\n\n"
        "\u2190 double\n"
        "\n---\n\n";
    EXPECT_EQ(get_symbol({{"name", "add"}}), expected);
    // Checked before the second call, so this holds one answer: sent is expected.size() / 4 with
    // the remainder dropped, and the left arrow counts as three UTF-8 bytes; saved stays 0.
    EXPECT_EQ(token_stats(), (TokenStats{static_cast<std::int64_t>(expected.size() / 4), 0, 1}));

    // The file's last node runs to the end of the file.
    EXPECT_EQ(get_symbol({{"name", "double"}}),
              "## double\n\n"
              "`src/lib.rs` L7 (function)\n\n"
              "```rs\n"
              "pub fn double(x: i32) -> i32 {\n"
              "    add(x, x)\n"
              "}\n"
              "```\n\n"
              "\u2192 add\n"
              "\n---\n\n");
}

TEST_F(SymbolToolsTest, GetSymbolCompressionLevelArgument) {
    const std::string full =
        "pub fn add(a: i32, b: i32) -> i32 {\n    // sum\n    a + b\n}\n";
    // Only the integers 1 and 2 change the code. Level 1 blanks the comment line and drops the
    // trailing blank line, and level 2 folds the body into "{ ... }". Zero, out-of-range integers,
    // a float, a string, an unsigned value past the signed 64-bit range and null all give full
    // source.
    const std::pair<Json, std::string> cases[] = {
        {Json(1), "pub fn add(a: i32, b: i32) -> i32 {\n\n    a + b\n}"},
        {Json(2), "pub fn add(a: i32, b: i32) -> i32 { ... }"},
        {Json(0), full},
        {Json(3), full},
        {Json(-1), full},
        {Json(1.0), full},
        {Json("1"), full},
        {Json(18446744073709551615ull), full},
        {Json(nullptr), full},
    };
    // dump_json(level) labels which case failed.
    for (const auto& [level, code] : cases) {
        EXPECT_EQ(get_symbol({{"name", "add"}, {"compression_level", level}}),
                  "## add\n\n`src/lib.rs` L2 (function)\n\n```rs\n" + code + "\n```\n\n\u2190 double\n\n---\n\n")
            << dump_json(level);
    }
}

TEST_F(SymbolToolsTest, GetSymbolFilePathRestrictsOnlyWhenIndexed) {
    // A second node named add, in a file stored with language "python".
    workspace.write("other.py", "def add():\n    pass\n");
    const std::int64_t other = add_file("other.py", "python");
    add_node(other, {.name = "add", .line = 1});
    // The fence tag is "py", taken from the path. With no edges the arrow line is empty, hence the
    // three newlines before the rule.
    const std::string other_section =
        "`other.py` L1 (function)\n\n```py\ndef add():\n    pass\n```\n\n\n---\n\n";

    // An indexed path limits the answer to nodes in that file.
    const std::string only_other = get_symbol({{"name", "add"}, {"file_path", "other.py"}});
    EXPECT_EQ(only_other, "## add\n\n" + other_section);

    // An unindexed path, or one spelled with '\', restricts nothing.
    for (const char* path : {"missing.py", ".\\other.py"}) {
        // Both nodes appear, with the src/lib.rs one first and the other.py section last.
        const std::string all = get_symbol({{"name", "add"}, {"file_path", path}});
        EXPECT_THAT(all, ::testing::StartsWith("## add\n\n`src/lib.rs` L2 (function)")) << path;
        EXPECT_THAT(all, ::testing::EndsWith(other_section)) << path;
    }
    // A path that is not a string is ignored too.
    EXPECT_THAT(get_symbol({{"name", "add"}, {"file_path", 7}}), ::testing::EndsWith(other_section));
}

TEST_F(SymbolToolsTest, GetSymbolLineSpans) {
    workspace.write("spans.rs", "struct A;\nstruct B;\nfn c() {}\r\nfn d() {\r\n}\r\n");
    const std::int64_t spans = add_file("spans.rs");
    add_node(spans, {.name = "A", .kind = SymbolKind::Struct, .line = 1});
    add_node(spans, {.name = "B", .kind = SymbolKind::Struct, .line = 2});
    add_node(spans, {.name = "c", .line = 3, .col = 1});
    add_node(spans, {.name = "c_inner", .line = 3, .col = 4});
    add_node(spans, {.name = "d", .line = 4});
    // The file has only five lines, so far starts past its end.
    add_node(spans, {.name = "far", .line = 40});

    // Builds the expected section for a node with no edges. A and B are labelled struct and the
    // others function, matching their stored kinds.
    const auto block = [](std::string_view name, std::string_view line, std::string_view code) {
        return "## " + std::string(name) + "\n\n`spans.rs` L" + std::string(line) + " (" +
               (name == "A" || name == "B" ? "struct" : "function") + ")\n\n```rs\n" + std::string(code) +
               "\n```\n\n\n---\n\n";
    };
    // Consecutive nodes: exactly the node's own line.
    EXPECT_EQ(get_symbol({{"name", "A"}}), block("A", "1", "struct A;"));
    // A node followed by another on the same line: an empty body.
    EXPECT_EQ(get_symbol({{"name", "c"}}), block("c", "3", ""));
    // Carriage returns before line feeds are gone; the span stops before the next node's line.
    EXPECT_EQ(get_symbol({{"name", "d"}}), block("d", "4", "fn d() {\n}"));
    // A node beyond the end of the file keeps its location line but gets no block.
    EXPECT_EQ(get_symbol({{"name", "far"}}), "## far\n\n`spans.rs` L40 (function)\n\n\n---\n\n");
}

TEST_F(SymbolToolsTest, GetSymbolWithoutReadableSourceKeepsLocationAndArrows) {
    // The byte 0xFF is not valid UTF-8, so the file has no readable text.
    workspace.write("bad.rs", "fn bad() {\xFF}\n");
    const std::int64_t bad = add_file("bad.rs");
    const std::int64_t bad_id = add_node(bad, {.name = "bad"});
    // An outgoing edge, so the answer shows that arrows survive without a code block.
    add_edge(bad_id, add_id, "function_call");
    // Indexed but never written to disk.
    const std::int64_t gone = add_file("gone.rs");
    add_node(gone, {.name = "gone"});
    // A directory stands where the indexed file should be, so reading it as a file fails.
    std::filesystem::create_directory(workspace.path() / "dir.rs");
    add_node(add_file("dir.rs"), {.name = "dir"});

    EXPECT_EQ(get_symbol({{"name", "bad"}}), "## bad\n\n`bad.rs` L1 (function)\n\n\u2192 add\n\n---\n\n");
    EXPECT_EQ(get_symbol({{"name", "gone"}}), "## gone\n\n`gone.rs` L1 (function)\n\n\n---\n\n");
    EXPECT_EQ(get_symbol({{"name", "dir"}}), "## dir\n\n`dir.rs` L1 (function)\n\n\n---\n\n");
}

TEST_F(SymbolToolsTest, GetSymbolLanguageKeyIsTextAfterLastDot) {
    workspace.write("Makefile", "build:\n\tmake all\n");
    // The stored language is "unknown", yet the fence reads "Makefile". With no dot in the path,
    // the whole file name becomes the key.
    add_node(add_file("Makefile", "unknown"), {.name = "build"});
    // Level 2 keeps only the first line; the indented recipe line is dropped.
    EXPECT_EQ(get_symbol({{"name", "build"}, {"compression_level", 2}}),
              "## build\n\n`Makefile` L1 (function)\n\n```Makefile\nbuild:\n```\n\n\n---\n\n");
}

TEST_F(SymbolToolsTest, GetSymbolListsOneEntryPerEdgeAndEveryNodeOfTheName) {
    // A second edge from double to add with another kind, so add is listed twice.
    add_edge(double_id, add_id, "type_reference");
    const std::int64_t other = add_file("b.rs");
    // A second node named double in b.rs adds its own section after the first rule, with an empty
    // arrow line.
    add_node(other, {.name = "double", .line = 1});
    const std::string text = get_symbol({{"name", "double"}});
    EXPECT_THAT(text, ::testing::HasSubstr("\u2192 add, add\n"));
    EXPECT_THAT(text, ::testing::EndsWith("\n---\n\n`b.rs` L1 (function)\n\n\n---\n\n"));
}

TEST_F(SymbolToolsTest, NotFoundAnswersRecordNothing) {
    // An indexed file with no nodes, used below to restrict the lookup.
    add_file("empty.rs");
    EXPECT_EQ(get_symbol({{"name", "nope"}}), "Symbol 'nope' not found.");
    // Restricted to an indexed file that has no node of that name.
    EXPECT_EQ(get_symbol({{"name", "add"}, {"file_path", "empty.rs"}}), "Symbol 'add' not found.");
    EXPECT_EQ(text_of(handle_get_dependencies(*state, {{"name", "nope"}, {"direction", "in"}})),
              "Symbol 'nope' not found.");
    // The message echoes the path as given, backslash included.
    EXPECT_EQ(text_of(handle_get_file_summary(*state, {{"file_path", "nope\\a.rs"}})),
              "File 'nope\\a.rs' not found in index.");
    // Four not-found answers leave all three counters at zero.
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

TEST_F(SymbolToolsTest, MissingAndMistypedArguments) {
    // Each row holds a label, a handler, its arguments and the expected error text. Arguments that
    // are not an object count as a missing name. get_dependencies checks name before direction,
    // and it matches direction exactly, with no case folding or trimming.
    const std::tuple<const char*, Result<Json> (*)(AppState&, const Json&), Json, std::string> cases[] = {
        {"get_symbol without name", handle_get_symbol, Json::object(), "Missing 'name' parameter"},
        {"get_symbol with numeric name", handle_get_symbol, {{"name", 1}}, "Missing 'name' parameter"},
        {"get_symbol with array arguments", handle_get_symbol, Json::array({"add"}), "Missing 'name' parameter"},
        {"get_symbol with null arguments", handle_get_symbol, Json(nullptr), "Missing 'name' parameter"},
        {"get_dependencies without anything", handle_get_dependencies, {{"direction", "sideways"}},
         "Missing 'name' parameter"},
        {"get_dependencies without direction", handle_get_dependencies, {{"name", "add"}},
         "Missing 'direction' parameter"},
        {"get_dependencies with numeric direction", handle_get_dependencies, {{"name", "add"}, {"direction", 1}},
         "Missing 'direction' parameter"},
        {"get_dependencies with capitals", handle_get_dependencies, {{"name", "add"}, {"direction", "OUT"}},
         "Invalid direction: 'OUT'. Must be 'in' or 'out'"},
        {"get_dependencies with a leading blank", handle_get_dependencies, {{"name", "add"}, {"direction", " in"}},
         "Invalid direction: ' in'. Must be 'in' or 'out'"},
        {"get_dependencies with empty direction", handle_get_dependencies, {{"name", "add"}, {"direction", ""}},
         "Invalid direction: ''. Must be 'in' or 'out'"},
        {"get_file_summary without path", handle_get_file_summary, {{"path", "src/lib.rs"}},
         "Missing 'file_path' parameter"},
        {"get_file_summary with null path", handle_get_file_summary, {{"file_path", nullptr}},
         "Missing 'file_path' parameter"},
    };
    for (const auto& [label, handler, args, message] : cases) {
        EXPECT_EQ(error_of(handler(*state, args)), message) << label;
    }
    // None of the argument errors recorded a call.
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

TEST_F(SymbolToolsTest, NodeWhoseFileRowIsGoneFailsTheCall) {
    // Turning foreign keys off lets these rows point at file id 999, which has no files row; the
    // check is turned back on afterwards.
    exec("PRAGMA foreign_keys = OFF;"
         "INSERT INTO nodes (file_id, name, kind, line, col) VALUES (999, 'orphan', 'function', 1, 1);"
         "INSERT INTO nodes (file_id, name, kind, line, col) VALUES (999, 'add', 'function', 1, 1);"
         "PRAGMA foreign_keys = ON;");
    // The answer is the store error, not "not found".
    EXPECT_EQ(error_of(handle_get_symbol(*state, {{"name", "orphan"}})), "Query returned no rows");
    // The name add also matches the real node in src/lib.rs, yet the orphan alone fails the whole
    // call.
    EXPECT_EQ(error_of(handle_get_dependencies(*state, {{"name", "add"}, {"direction", "in"}})),
              "Query returned no rows");
    // A failed call records nothing.
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

TEST_F(SymbolToolsTest, AccountingFailureIsLoggedAndTheAnswerStands) {
    // Without the metadata table, recording the call fails after each answer has been built.
    exec("DROP TABLE metadata");
    const std::pair<const char*, Result<Json> (*)(AppState&, const Json&)> tools[] = {
        {"get_symbol", handle_get_symbol},
        {"get_dependencies", handle_get_dependencies},
        {"get_file_summary", handle_get_file_summary},
    };
    for (const auto& [tool, handler] : tools) {
        ::testing::internal::CaptureStderr();
        // One argument object serves all three handlers, since each reads only its own keys.
        const auto result = handler(*state, {{"name", "add"}, {"direction", "in"}, {"file_path", "src/lib.rs"}});
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The answer is still returned as a string.
        EXPECT_TRUE(result && result->is_string()) << tool;
        // The warning names the handler in which recording failed.
        EXPECT_THAT(log, ::testing::HasSubstr(std::string("WARN  vesk_daemon::mcp] record_tool_call failed in ") +
                                              tool + ": no such table: metadata"));
    }
}

TEST_F(SymbolToolsTest, GetDependenciesBothDirections) {
    const std::int64_t other = add_file("b.rs");
    // A method in b.rs, so its kind and file show in the listing.
    const std::int64_t helper = add_node(other, {.name = "helper", .kind = SymbolKind::Method, .line = 3});
    // Two edges to the same target with different kinds give two lines.
    add_edge(double_id, helper, "function_call");
    add_edge(double_id, helper, "import");
    // A second double in b.rs gets its own section with no outgoing edges.
    add_node(other, {.name = "double", .line = 9});

    const std::string out = text_of(handle_get_dependencies(*state, {{"name", "double"}, {"direction", "out"}}));
    EXPECT_EQ(out,
              "# Dependencies for `double` (direction: out)\n\n"
              "## Symbol `double` in `src/lib.rs`\n"
              "- Depends on `add` (function) via `function_call` in `src/lib.rs`\n"
              "- Depends on `helper` (method) via `function_call` in `b.rs`\n"
              "- Depends on `helper` (method) via `import` in `b.rs`\n"
              "\n"
              "## Symbol `double` in `b.rs`\n"
              "No outgoing dependencies.\n\n");
    // Only this first answer has been counted so far: its length divided by four, and one query.
    EXPECT_EQ(token_stats(), (TokenStats{static_cast<std::int64_t>(out.size() / 4), 0, 1}));

    EXPECT_EQ(text_of(handle_get_dependencies(*state, {{"name", "add"}, {"direction", "in"}})),
              "# Dependencies for `add` (direction: in)\n\n"
              "## Symbol `add` in `src/lib.rs`\n"
              "- Depended on by `double` (function) via `function_call` in `src/lib.rs`\n"
              "\n");
    // Neither double has an incoming edge, so each section says so.
    EXPECT_EQ(text_of(handle_get_dependencies(*state, {{"name", "double"}, {"direction", "in"}})),
              "# Dependencies for `double` (direction: in)\n\n"
              "## Symbol `double` in `src/lib.rs`\n"
              "No incoming dependencies.\n\n"
              "## Symbol `double` in `b.rs`\n"
              "No incoming dependencies.\n\n");
}

TEST_F(SymbolToolsTest, GetFileSummaryTable) {
    const std::int64_t types = add_file("src/types.ts", "typescript");
    add_node(types, {.name = "Shape", .kind = SymbolKind::Interface, .line = 1, .is_exported = true,
                     .signature = "interface Shape"});
    add_node(types, {.name = "area", .kind = SymbolKind::Method, .line = 2, .col = 5, .scope = "Shape"});
    // The pipe in the name is not escaped in the table row. This row comes before area, though
    // area was inserted first, because rows follow line and then column.
    add_node(types, {.name = "a|b", .kind = SymbolKind::Variable, .line = 2, .col = 1});

    // A missing scope shows "-", and a missing signature shows "-" inside backticks.
    const std::string expected =
        "# File Summary: `src\\types.ts`\n\n"
        "| Line | Symbol Name | Kind | Exported | Scope | Signature |\n"
        "| --- | --- | --- | --- | --- | --- |\n"
        "| 1 | `Shape` | interface | Yes | - | `interface Shape` |\n"
        "| 2 | `a|b` | variable | No | - | `-` |\n"
        "| 2 | `area` | method | No | Shape | `-` |\n";
    EXPECT_EQ(text_of(handle_get_file_summary(*state, {{"file_path", "src\\types.ts"}})), expected);
    EXPECT_EQ(token_stats(), (TokenStats{static_cast<std::int64_t>(expected.size() / 4), 0, 1}));
}

TEST_F(SymbolToolsTest, GetFileSummaryOfFileWithoutNodes) {
    // A file with no nodes still produces a summary.
    add_file("README.md", "markdown");
    const std::string expected =
        "# File Summary: `README.md`\n\n"
        "| Line | Symbol Name | Kind | Exported | Scope | Signature |\n"
        "| --- | --- | --- | --- | --- | --- |\n";
    // Only the heading, the column header and the separator row remain.
    EXPECT_EQ(text_of(handle_get_file_summary(*state, {{"file_path", "README.md"}})), expected);
    // An empty table is still a successful answer and is counted.
    EXPECT_EQ(token_stats(), (TokenStats{static_cast<std::int64_t>(expected.size() / 4), 0, 1}));
}

}  // namespace
}  // namespace vesk
