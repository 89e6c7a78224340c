#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// The longest reply line the daemon writes, its line feed counted. A host holds a line whole until
// it ends, and a common stdio client drops the connection at more than 10 MiB of unread input;
// this stays well below that.
inline constexpr std::size_t kMaxReplyLineBytes = std::size_t{8} << 20;

// The failure message for a request whose reply line would take `line_bytes` bytes, more than
// kMaxReplyLineBytes. `name` is the tool (for tools/call) or the method asked for; a tool whose
// reply can grow that far is named, with how to ask it for less. Other names are not quoted.
std::string reply_too_large_message(std::string_view name, std::size_t line_bytes);

// The same failure for a reply whose building stopped once `built_bytes` of its text, already at
// least kMaxReplyLineBytes, showed that it must be refused: its whole size is not known.
std::string reply_too_large_message_at(std::string_view name, std::size_t built_bytes);

}  // namespace vesk
