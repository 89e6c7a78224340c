#pragma once

#include <string>

#include "base/json.hpp"

namespace vesk {

// The reply to request `id` that succeeded with `result`.
Json success_reply(const Json& id, Json result);

// The result of a tools/call whose tool answered `text`.
Json tool_text_result(std::string text);

}  // namespace vesk
