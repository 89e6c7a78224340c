/*
 * Routes request methods and tools/call tool names to handlers that share one signature, through
 * three constant tables searched in order. dispatch_method tries the protocol and admin methods
 * first, then, for any name but compress_file, the method variants of list_indexed_files and
 * get_project_overview, then the tool table. dispatch_tool searches only the tool table, so those
 * two tools size their answers as tool text there and as method results when called directly.
 * Templates adapt handlers that take no arguments or a wrap mode.
 */
#include "mcp/method_table.hpp"

#include <span>

#include "mcp/admin_methods.hpp"
#include "mcp/protocol_methods.hpp"
#include "mcp/tool_catalogue.hpp"
#include "mcp/handlers/compress_file_tool.hpp"
#include "mcp/handlers/context_tool.hpp"
#include "mcp/handlers/git_diff_tool.hpp"
#include "mcp/handlers/impact_graph_tool.hpp"
#include "mcp/handlers/overview_tools.hpp"
#include "mcp/handlers/run_pipeline_tool.hpp"
#include "mcp/handlers/session_tools.hpp"
#include "mcp/handlers/symbol_tools.hpp"
#include "mcp/handlers/token_usage_tool.hpp"

namespace vesk {

namespace {

using Handler = Result<Json> (*)(AppState&, const Json&);

// A plain function pointer keeps the tables constexpr; the captureless lambdas below convert to
// it.
struct Entry {
    std::string_view name;
    Handler handler;
};

// The request's params are ignored, so any arguments sent to these handlers are ignored too.
template <Result<Json> (*handler)(AppState&)>
Result<Json> without_arguments(AppState& state, const Json&) {
    return handler(state);
}

// A tool that fits its answer to the reply line needs to know how the line carries it.
template <Result<Json> (*handler)(AppState&, AnswerWrap), AnswerWrap wrap>
Result<Json> wrapped_as(AppState& state, const Json&) {
    return handler(state, wrap);
}

// Tool names of tools/call. Every one but compress_file is also a method name.
constexpr Entry kTools[] = {
    {"get_symbol", handle_get_symbol},
    {"get_context", handle_get_context},
    {"session_log", handle_session_log},
    {"run_pipeline", handle_run_pipeline},
    {"compress_file", handle_compress_file},
    {"session_recall", handle_session_recall},
    {"get_token_usage", without_arguments<handle_get_token_usage>},
    {"get_impact_graph", handle_get_impact_graph},
    {"get_dependencies", handle_get_dependencies},
    {"get_file_summary", handle_get_file_summary},
    {"list_indexed_files", wrapped_as<handle_list_indexed_files, AnswerWrap::ToolText>},
    {"get_project_overview", wrapped_as<handle_get_project_overview, AnswerWrap::ToolText>},
    {"get_git_diff_context", handle_get_git_diff_context},
};

// The same tools called as methods: their answer is the result itself, so it fits another line.
constexpr Entry kFittedToolMethods[] = {
    {"list_indexed_files", wrapped_as<handle_list_indexed_files, AnswerWrap::MethodResult>},
    {"get_project_overview", wrapped_as<handle_get_project_overview, AnswerWrap::MethodResult>},
};

// Searched before any tool table, so a protocol entry would shadow a tool of the same name;
// compressFile reaches the same handler as the compress_file tool.
constexpr Entry kProtocolMethods[] = {
    {"initialize", [](AppState&, const Json&) { return handle_initialize(); }},
    {"ping", [](AppState&, const Json&) { return handle_ping(); }},
    {"tools/list", without_arguments<handle_tools_list>},
    {"tools/call", handle_tools_call},
    {"getStats", without_arguments<handle_get_stats>},
    {"indexFile", handle_index_file},
    {"removeFile", handle_remove_file},
    {"forceReindex", without_arguments<handle_force_reindex>},
    {"compressFile", handle_compress_file},
};

// Linear scan with the first match winning; nullptr tells callers that the table has no such name.
Handler find(std::span<const Entry> table, std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) return entry.handler;
    }
    return nullptr;
}

// compress_file is reachable only through tools/call; its method spelling is compressFile.
bool is_method_name_of_tool(std::string_view name) { return name != "compress_file"; }

}  // namespace

Result<Json> dispatch_method(AppState& state, std::string_view method, const Json& params) {
    if (Handler handler = find(kProtocolMethods, method)) return handler(state, params);
    if (is_method_name_of_tool(method)) {
        // Must precede kTools, which holds the same two names with ToolText sizing that would
        // otherwise win.
        if (Handler handler = find(kFittedToolMethods, method)) return handler(state, params);
        if (Handler handler = find(kTools, method)) return handler(state, params);
    }
    return fail("Unknown method: {}", method);
}

Result<Json> dispatch_tool(AppState& state, std::string_view name, const Json& arguments) {
    // Protocol methods are not tools: a tools/call naming "ping" fails with "Unknown tool: ping".
    if (Handler handler = find(kTools, name)) return handler(state, arguments);
    return fail("Unknown tool: {}", name);
}

}  // namespace vesk
