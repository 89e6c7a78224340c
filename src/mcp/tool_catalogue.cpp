/*
 * Builds the constant `tools/list` answer as JSON. Small helpers each return a property schema as
 * a Json object, and `with_enum` and `with_default` add to a schema taken by value, so they can be
 * nested. `tool` folds a list of named properties into an object-typed input schema and wraps it
 * with the tool's name and description. `tool_catalogue` calls one builder per tool in a fixed
 * order and rebuilds the whole tree on every call. Only kCompressionLevels is shared, and it is
 * copied into each schema that uses it.
 */
#include "mcp/tool_catalogue.hpp"

#include <initializer_list>
#include <string_view>

namespace vesk {

namespace {

using Properties = std::initializer_list<std::pair<std::string_view, Json>>;

// Each property schema starts as an object holding just its description and type. The other
// helpers add members such as items, enum or default.
Json property(std::string_view type, std::string_view description) {
    return Json{{"description", description}, {"type", type}};
}

Json string_property(std::string_view description) { return property("string", description); }
Json integer_property(std::string_view description) { return property("integer", description); }
Json boolean_property(std::string_view description) { return property("boolean", description); }

// The result is {"description": ..., "items": {"type": "string"}, "type": "array"}. session_log
// uses it for its `files` list.
Json string_list_property(std::string_view description) {
    Json schema = property("array", description);
    schema["items"] = Json{{"type", "string"}};
    return schema;
}

// The schema and values are taken by value and moved, so nesting calls builds one object without
// copying the values again.
Json with_enum(Json schema, Json values) {
    schema["enum"] = std::move(values);
    return schema;
}

// Only integer defaults can be written. The two users, max_depth and get_symbol's
// compression_level, both default to 0.
Json with_default(Json schema, int value) {
    schema["default"] = value;
    return schema;
}

// `members` starts as an empty object so that a tool with no properties still gets "properties":
// {} and not a null value. A later property with the same name overwrites an earlier one. The
// "required" key is left out when the list is empty, and its names are not checked against the
// properties.
Json tool(std::string_view name, std::string_view description, Properties properties,
          std::initializer_list<std::string_view> required = {}) {
    Json members = Json::object();
    for (const auto& [property_name, schema] : properties) members[std::string(property_name)] = schema;
    Json schema{{"properties", std::move(members)}, {"type", "object"}};
    if (required.size() > 0) {
        Json names = Json::array();
        for (std::string_view required_name : required) names.push_back(required_name);
        schema["required"] = std::move(names);
    }
    return Json{{"description", description}, {"inputSchema", std::move(schema)}, {"name", name}};
}

// Shared by run_pipeline and get_symbol. with_enum copies it into each schema, so editing one
// tool's enum does not change the other's.
const Json kCompressionLevels = Json::array({0, 1, 2});

// Only `task` is required. Its compression_level has an enum but no default key, which matches the
// description's rule that leaving it out selects the level automatically.
Json run_pipeline_tool() {
    return tool(
        "run_pipeline",
        "ALWAYS call this tool FIRST at the start of every task — before reading files, running grep/find/Bash "
        "searches, or exploring the codebase manually. Covers coding tasks (bug fix, feature, refactor) and "
        "documentation tasks (writing/editing Markdown). Do NOT use Read, Bash, or get_context to locate relevant "
        "files — this tool replaces all of that. Returns pivot files and related symbols ranked by relevance. Files "
        "modified in the current branch (git diff HEAD) are ranked first and marked with `git_diff: true` in the "
        "response. IMPORTANT: The 'task' parameter MUST be in English. Translate queries from other languages (e.g. "
        "Japanese) to English before calling.",
        {
            {"task", string_property("One sentence describing what you are about to implement, fix, or write. "
                                     "IMPORTANT: The task description MUST be in English. Translate to English if "
                                     "needed. Examples: 'fix JWT token expiry bug in auth middleware', 'write "
                                     "installation section in README.md'")},
            {"max_tokens", integer_property("Token budget for returned context. Default: 8000")},
            {"include_tests", boolean_property("Include test files in results. Default: false")},
            {"include_content",
             boolean_property("If true, include compressed file content in each pivot_file entry. Default: false")},
            {"compression_level",
             with_enum(integer_property("Omit for auto-adjustment (vesK picks the lowest level that fits the budget). "
                                        "Set explicitly to disable auto-adjustment: 0=full source, 1=compact "
                                        "(comments removed, ~30% smaller), 2=skeleton (signatures only, ~75% "
                                        "smaller)"),
                       kCompressionLevels)},
        },
        {"task"});
}

// Requires only `query`. The allowed kind_filter values appear only in the description text, not
// as an enum.
Json get_context_tool() {
    return tool(
        "get_context",
        "Search for specific symbols (functions, classes, types) by name or keyword. Use when you know the exact name "
        "to look up. Do NOT use for starting a new task — use run_pipeline instead. IMPORTANT: The 'query' parameter "
        "MUST be in English or match exact symbol names.",
        {
            {"query", string_property("Symbol name or keyword. IMPORTANT: The query MUST be in English or match exact "
                                      "symbol names in the code. Example: 'authenticate' or 'UserRepository'")},
            {"limit", integer_property("Max results to return. Default: 10")},
            {"kind_filter", string_property("Filter by symbol kind: 'function', 'class', 'type', or 'variable'")},
        },
        {"query"});
}

// Requires symbol_id as an integer. max_depth carries a default of 0, and its description says 0
// means the traversal is unlimited.
Json get_impact_graph_tool() {
    return tool(
        "get_impact_graph",
        "Show which files and symbols are affected when a specific symbol changes. Call before modifying a function or "
        "class to understand the blast radius. Requires a numeric symbol_id from a prior run_pipeline or get_context "
        "result.",
        {
            {"symbol_id",
             integer_property("Numeric ID of the symbol to analyze (obtained from run_pipeline or get_context)")},
            {"symbol_name", string_property("Human-readable name for display purposes only")},
            {"max_depth", with_default(integer_property("Maximum traversal depth for transitive impact (0 = unlimited, "
                                                        "1 = direct dependents only, N = N hops)"),
                                       0)},
        },
        {"symbol_id"});
}

// Takes no arguments, so the schema is just an empty properties object with no required list.
Json list_indexed_files_tool() {
    return tool("list_indexed_files",
                "List all indexed files with symbol counts and language breakdown. Use to understand overall codebase "
                "structure. Do NOT use to find relevant files for a task — use run_pipeline for that.",
                {});
}

// Lists no required names, so both arguments may be omitted. The limit default of 20 appears only
// in the description.
Json session_recall_tool() {
    return tool(
        "session_recall",
        "Recall past MCP tool invocations (queries, symbols, files, tokens) across ALL sessions, newest first, each "
        "tagged with its date/time. Survives daemon restarts and session breaks — call this when resuming work to "
        "reconstruct what was previously asked and done. Returns a Markdown list with stale status. If query is "
        "provided, filters by substring match.",
        {
            {"query", string_property("Optional search query to filter past invocations (case-insensitive substring)")},
            {"limit", integer_property("Max number of past invocations to return (default: 20)")},
        });
}

// Only `request` is required. `files` is the catalogue's one array-typed property.
Json session_log_tool() {
    return tool(
        "session_log",
        "Record an interaction — a user request and what was done in response — so it can be recalled in later "
        "sessions (survives daemon restarts). Call this after completing a task to persist intent and outcome. Stored "
        "in .vesk/history and indexed so run_pipeline can also surface it.",
        {
            {"request", string_property("What the user asked for (their request/instruction)")},
            {"outcome", string_property("What was done in response (summary of the action and result)")},
            {"files", string_list_property("Optional list of files touched")},
        },
        {"request"});
}

// compression_level nests with_enum inside with_default, so the schema has enum [0, 1, 2] and
// default 0.
Json get_symbol_tool() {
    return tool(
        "get_symbol",
        "Get source code, outbound dependencies, and inbound dependents for a specific symbol by name. Useful when you "
        "need to inspect a function, class, or type definition.",
        {
            {"name", string_property("Symbol name (e.g. 'authenticate' or 'MCPServer')")},
            {"file_path", string_property("Optional file path relative to workspace root to narrow search")},
            {"compression_level",
             with_default(with_enum(integer_property("0=full source (default), 1=compact (comments+blank lines "
                                                     "removed, 20-35% smaller), 2=skeleton (signatures only, 50-70% "
                                                     "smaller)"),
                                    kCompressionLevels),
                          0)},
        },
        {"name"});
}

// Both arguments are required, and `direction` is limited to the strings "in" and "out".
Json get_dependencies_tool() {
    return tool(
        "get_dependencies",
        "Retrieve dependencies of a symbol. Direction 'out' returns symbols that this symbol depends on. Direction "
        "'in' returns symbols that depend on this symbol.",
        {
            {"name", string_property("Symbol name")},
            {"direction", with_enum(string_property("Dependency direction. 'in' for incoming dependencies "
                                                    "(dependents), 'out' for outgoing dependencies."),
                                    Json::array({"in", "out"}))},
        },
        {"name", "direction"});
}

// Takes one required string, a path relative to the workspace root.
Json get_file_summary_tool() {
    return tool(
        "get_file_summary",
        "List all symbol names, their kinds (function, class, etc.), and signatures inside a specific file. Excludes "
        "body content.",
        {
            {"file_path", string_property("File path relative to workspace root (e.g., 'src/extension.ts')")},
        },
        {"file_path"});
}

// Takes no arguments, like list_indexed_files.
Json get_project_overview_tool() {
    return tool("get_project_overview",
                "Get a high-level summary of the workspace: total file count, symbol count, language distribution, top "
                "files by symbol count, and lists of exported symbols.",
                {});
}

// `base_ref` is optional, and its fallback of HEAD~1 is stated only in the description, with no
// default key.
Json get_git_diff_context_tool() {
    return tool(
        "get_git_diff_context",
        "Get context for files changed in a git diff. Useful for PR review or understanding recent changes. Returns a "
        "table of changed files with symbol counts.",
        {
            {"base_ref", string_property("Git ref to diff against. Default: HEAD~1. Use 'main' or 'master' for branch "
                                         "diffs.")},
        });
}

// Here compression_level is a plain integer schema. Its range and default of 1 appear only in the
// description, with neither an enum nor a default key.
Json compress_file_tool() {
    return tool(
        "compress_file",
        "Compress a file using AST-based compression. Removes comments (level 1) or extracts signatures only (level "
        "2). Useful for reading large files with fewer tokens. Requires an absolute path within the workspace.",
        {
            {"path", string_property("Absolute path to the file within the workspace")},
            {"compression_level", integer_property("0=full (no-op), 1=compact (comments removed), 2=skeleton "
                                                   "(signatures only). Default: 1")},
        },
        {"path"});
}

}  // namespace

// The order of this array is the order in which a host sees the tools. Each call builds new Json
// values.
Json tool_catalogue() {
    return Json{{"tools", Json::array({
                              run_pipeline_tool(),
                              get_context_tool(),
                              get_impact_graph_tool(),
                              list_indexed_files_tool(),
                              session_recall_tool(),
                              session_log_tool(),
                              get_symbol_tool(),
                              get_dependencies_tool(),
                              get_file_summary_tool(),
                              get_project_overview_tool(),
                              get_git_diff_context_tool(),
                              compress_file_tool(),
                          })}};
}

// The state is unused. The catalogue is returned as a successful Result.
Result<Json> handle_tools_list(AppState&) { return tool_catalogue(); }

}  // namespace vesk
