/*
 * Answers the protocol's handshake, ping and tools/call. tools/call looks up the tool through
 * dispatch_tool and wraps whatever it returns as a single text content.
 */
#include "mcp/protocol_methods.hpp"

#include "mcp/daemon_version.hpp"
#include "mcp/method_table.hpp"
#include "mcp/reply_envelope.hpp"

namespace vesk {

Result<Json> handle_initialize() {
    // Advertises only the tools capability, as an empty object; the protocol version is fixed.
    return Json{
        {"capabilities", {{"tools", Json::object()}}},
        {"protocolVersion", "2024-11-05"},
        {"serverInfo", {{"name", "vesK"}, {"version", kDaemonVersion}}},
    };
}

Result<Json> handle_ping() { return Json::object(); }

Result<Json> handle_tools_call(AppState& state, const Json& params) {
    auto name = json_string_member(params, "name");
    if (!name) return fail("Missing 'name' in tools/call params");
    // Bound by reference, not copied: the arguments may be most of a long request line.
    static const Json kAbsent;
    const Json* arguments = json_member(params, "arguments");
    auto value = dispatch_tool(state, *name, arguments != nullptr ? *arguments : kAbsent);
    // A failing tool fails the whole call rather than producing a result with isError set.
    if (!value) return fail(value.error());
    // A string answer is sent as it is; any other JSON value is serialized, so get_token_usage's
    // object arrives as its dumped text.
    std::string text = value->is_string() ? value->get<std::string>() : dump_json(*value);
    return tool_text_result(std::move(text));
}

}  // namespace vesk
