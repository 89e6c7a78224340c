#include "mcp/method_table.hpp"

#include <array>
#include <span>
#include <utility>

#include "mcp/protocol_methods.hpp"

namespace vesk {

namespace {

using Handler = Result<Json> (*)(McpServer&, const Json&);

struct Entry {
    std::string_view name;
    Handler handler;
};

constexpr Entry kMethods[] = {
    {"initialize", [](McpServer&, const Json&) { return handle_initialize(); }},
    {"tools/call", [](McpServer& server, const Json& params) { return handle_tools_call(server, params); }},
};

constexpr std::array<Entry, 0> kTools{};

Handler find(std::span<const Entry> table, std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) return entry.handler;
    }
    return nullptr;
}

}  // namespace

Result<Json> dispatch_method(McpServer& server, std::string_view method, const Json& params) {
    if (Handler handler = find(kMethods, method)) return handler(server, params);
    return fail("Unknown method: {}", method);
}

Result<Json> dispatch_tool(McpServer& server, std::string_view name, const Json& arguments) {
    if (Handler handler = find(kTools, name)) return handler(server, arguments);
    return fail("Unknown tool: {}", name);
}

}  // namespace vesk
