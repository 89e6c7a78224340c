/*
 * Tests the tool catalogue: a JSON object whose only key, "tools", holds the entries in a fixed
 * order. find_tool scans that array by name. The tests fix the tool list and its order, compare
 * six entries byte for byte after dump_json, and check the schema shapes of some others. They also
 * confirm that handle_tools_list returns the same catalogue on each call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/tool_catalogue.hpp"

namespace vesk {
namespace {

// Returns a pointer into catalogue, valid only while catalogue lives, or nullptr when no entry has
// that name.
const Json* find_tool(const Json& catalogue, std::string_view name) {
    for (const auto& tool : catalogue.at("tools")) {
        if (tool.at("name") == name) return &tool;
    }
    return nullptr;
}

TEST(ToolCatalogueTest, ListsTheTwelveToolsInOrder) {
    const Json catalogue = tool_catalogue();
    // One top-level key, so "tools" is all the catalogue holds.
    ASSERT_EQ(catalogue.size(), 1u);
    std::vector<std::string> names;
    for (const auto& tool : catalogue.at("tools")) names.push_back(tool.at("name").get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"run_pipeline", "get_context", "get_impact_graph", "list_indexed_files",
                                               "session_recall", "session_log", "get_symbol", "get_dependencies",
                                               "get_file_summary", "get_project_overview", "get_git_diff_context",
                                               "compress_file"}));
    // get_token_usage has a handler but is not advertised.
    EXPECT_EQ(find_tool(catalogue, "get_token_usage"), nullptr);
}

// Whole entries, byte for byte as the client receives them: keys in byte order at every level,
// integers as JSON integers, em dashes unescaped.
TEST(ToolCatalogueTest, WholeEntriesAreExact) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Each row holds a tool name and its whole entry as dump_json writes it. Of the first two
    // schemas, run_pipeline's compression_level has an enum but no default, while get_symbol's has
    // both.
    const Case cases[] = {
        {"run_pipeline",
         R"json({"description":"ALWAYS call this tool FIRST at the start of every task — before reading files, running grep/find/Bash searches, or exploring the codebase manually. Covers coding tasks (bug fix, feature, refactor) and documentation tasks (writing/editing Markdown). Do NOT use Read, Bash, or get_context to locate relevant files — this tool replaces all of that. Returns pivot files and related symbols ranked by relevance. Files modified in the current branch (git diff HEAD) are ranked first and marked with `git_diff: true` in the response. IMPORTANT: The 'task' parameter MUST be in English. Translate queries from other languages (e.g. Japanese) to English before calling.","inputSchema":{"properties":{"compression_level":{"description":"Omit for auto-adjustment (vesK picks the lowest level that fits the budget). Set explicitly to disable auto-adjustment: 0=full source, 1=compact (comments removed, ~30% smaller), 2=skeleton (signatures only, ~75% smaller)","enum":[0,1,2],"type":"integer"},"include_content":{"description":"If true, include compressed file content in each pivot_file entry. Default: false","type":"boolean"},"include_tests":{"description":"Include test files in results. Default: false","type":"boolean"},"max_tokens":{"description":"Token budget for returned context. Default: 8000","type":"integer"},"task":{"description":"One sentence describing what you are about to implement, fix, or write. IMPORTANT: The task description MUST be in English. Translate to English if needed. Examples: 'fix JWT token expiry bug in auth middleware', 'write installation section in README.md'","type":"string"}},"required":["task"],"type":"object"},"name":"run_pipeline"})json"},
        {"get_symbol",
         R"json({"description":"Get source code, outbound dependencies, and inbound dependents for a specific symbol by name. Useful when you need to inspect a function, class, or type definition.","inputSchema":{"properties":{"compression_level":{"default":0,"description":"0=full source (default), 1=compact (comments+blank lines removed, 20-35% smaller), 2=skeleton (signatures only, 50-70% smaller)","enum":[0,1,2],"type":"integer"},"file_path":{"description":"Optional file path relative to workspace root to narrow search","type":"string"},"name":{"description":"Symbol name (e.g. 'authenticate' or 'MCPServer')","type":"string"}},"required":["name"],"type":"object"},"name":"get_symbol"})json"},
        {"get_dependencies",
         R"json({"description":"Retrieve dependencies of a symbol. Direction 'out' returns symbols that this symbol depends on. Direction 'in' returns symbols that depend on this symbol.","inputSchema":{"properties":{"direction":{"description":"Dependency direction. 'in' for incoming dependencies (dependents), 'out' for outgoing dependencies.","enum":["in","out"],"type":"string"},"name":{"description":"Symbol name","type":"string"}},"required":["name","direction"],"type":"object"},"name":"get_dependencies"})json"},
        {"list_indexed_files",
         R"json({"description":"List all indexed files with symbol counts and language breakdown. Use to understand overall codebase structure. Do NOT use to find relevant files for a task — use run_pipeline for that.","inputSchema":{"properties":{},"type":"object"},"name":"list_indexed_files"})json"},
        {"session_recall",
         R"json({"description":"Recall past MCP tool invocations (queries, symbols, files, tokens) across ALL sessions, newest first, each tagged with its date/time. Survives daemon restarts and session breaks — call this when resuming work to reconstruct what was previously asked and done. Returns a Markdown list with stale status. If query is provided, filters by substring match.","inputSchema":{"properties":{"limit":{"description":"Max number of past invocations to return (default: 20)","type":"integer"},"query":{"description":"Optional search query to filter past invocations (case-insensitive substring)","type":"string"}},"type":"object"},"name":"session_recall"})json"},
        {"session_log",
         R"json({"description":"Record an interaction — a user request and what was done in response — so it can be recalled in later sessions (survives daemon restarts). Call this after completing a task to persist intent and outcome. Stored in .vesk/history and indexed so run_pipeline can also surface it.","inputSchema":{"properties":{"files":{"description":"Optional list of files touched","items":{"type":"string"},"type":"array"},"outcome":{"description":"What was done in response (summary of the action and result)","type":"string"},"request":{"description":"What the user asked for (their request/instruction)","type":"string"}},"required":["request"],"type":"object"},"name":"session_log"})json"},
    };
    const Json catalogue = tool_catalogue();
    for (const auto& c : cases) {
        const Json* tool = find_tool(catalogue, c.name);
        // ASSERT ends the test here, so a missing entry is never dereferenced.
        ASSERT_NE(tool, nullptr) << c.name;
        EXPECT_EQ(dump_json(*tool), c.expected) << c.name;
    }
}

TEST(ToolCatalogueTest, SchemaShapesOfTheOtherTools) {
    const Json catalogue = tool_catalogue();
    for (const std::string name : {"get_project_overview", "get_git_diff_context"}) {
        // Neither tool declares required arguments.
        EXPECT_FALSE(find_tool(catalogue, name)->at("inputSchema").contains("required")) << name;
    }
    EXPECT_EQ(dump_json(find_tool(catalogue, "get_project_overview")->at("inputSchema")),
              R"json({"properties":{},"type":"object"})json");
    const Json& compress = find_tool(catalogue, "compress_file")->at("inputSchema");
    // compress_file's compression_level has no enum, unlike those in run_pipeline and get_symbol.
    EXPECT_FALSE(compress.at("properties").at("compression_level").contains("enum"));
    EXPECT_EQ(compress.at("required"), Json::array({"path"}));
    const Json& impact = find_tool(catalogue, "get_impact_graph")->at("inputSchema");
    // The default is written as the JSON integer 0.
    EXPECT_EQ(dump_json(impact.at("properties").at("max_depth").at("default")), "0");
}

TEST(ToolCatalogueTest, HandlerReturnsTheSameCatalogueEveryTime) {
    // A default-constructed AppState, with no workspace or store, is enough for this handler.
    AppState state;
    auto first = handle_tools_list(state);
    auto second = handle_tools_list(state);
    ASSERT_TRUE(first && second);
    // Comparing the dumped text as well as the values ties down key order and number formatting
    // across calls.
    EXPECT_EQ(dump_json(*first), dump_json(*second));
    EXPECT_EQ(*first, tool_catalogue());
}

}  // namespace
}  // namespace vesk
