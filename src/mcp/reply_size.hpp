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

// How a tool's answer travels in its reply line: as the text of a tools/call result (a JSON answer
// written out as text), or as the result of the method of the tool's name.
enum class AnswerWrap { ToolText, MethodResult };

// What a tool answers: a text, or a JSON value measured by its compact JSON text.
enum class AnswerKind { Text, JsonValue };

// The room a tool's answer has in its reply line, for a tool that shortens its long lists rather
// than be refused. The answer is measured piece by piece: the pieces, joined, are the answer's
// text (the compact JSON text of a JSON answer), and each takes its bytes on the line, JSON-escaped
// where the answer travels inside a JSON string.
class ReplyRoom {
public:
    // Room kept for the id of a request whose answer is shortened: far more than any host sends.
    static constexpr std::size_t kReplyIdAllowance = std::size_t{64} << 10;

    // `id_allowance`: the bytes a shortened answer leaves free for the request's id.
    ReplyRoom(AnswerWrap wrap, AnswerKind kind, std::size_t line_limit = kMaxReplyLineBytes,
              std::size_t id_allowance = kReplyIdAllowance);

    // The bytes `piece` of the answer takes on the line.
    std::size_t piece_bytes(std::string_view piece) const;

    // Whether the whole answer `text` fits the line for a request whose id takes one byte: when it
    // does not, no request could have been answered with it.
    bool fits_whole(std::string_view text) const;

    // Whether a shortened answer whose pieces take `answer_bytes` fits the line with the id
    // allowance to spare.
    bool fits_shortened(std::size_t answer_bytes) const;

private:
    bool escaped_;
    std::size_t envelope_bytes_;  // the line around an empty answer, line feed and one-byte id included
    std::size_t line_limit_;
    std::size_t id_allowance_;
};

// The same failure for a reply whose building stopped once `built_bytes` of its text, already at
// least kMaxReplyLineBytes, showed that it must be refused: its whole size is not known.
std::string reply_too_large_message_at(std::string_view name, std::size_t built_bytes);

}  // namespace vesk
