#include "mcp/reply_envelope.hpp"

#include <utility>

namespace vesk {

// The id is echoed unchanged, whatever its JSON type.
Json success_reply(const Json& id, Json result) {
    return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

// One text item in the content array; isError is always false here.
Json tool_text_result(std::string text) {
    return Json{
        {"content", Json::array({Json{{"text", std::move(text)}, {"type", "text"}}})},
        {"isError", false},
    };
}

}  // namespace vesk
