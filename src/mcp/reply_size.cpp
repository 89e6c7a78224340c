#include "mcp/reply_size.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "mcp/reply_envelope.hpp"

namespace vesk {

namespace {

// The tools whose reply grows with the workspace or with what is asked for.
struct Hint {
    std::string_view name;
    std::string_view advice;
};

constexpr std::string_view kSkeletonOrSmallerFile = "ask for a skeleton (compression_level 2) or a smaller file";
constexpr std::string_view kFewerEntries = "ask for a smaller limit or a narrower query";
constexpr std::string_view kNoArguments =
    "it takes no arguments that ask for less; look at parts of the index with get_file_summary or get_context";
constexpr std::string_view kArgumentsCannotNarrow = "its arguments cannot ask for less";

constexpr Hint kHints[] = {
    {"compress_file", kSkeletonOrSmallerFile},
    {"compressFile", kSkeletonOrSmallerFile},
    {"get_context", kFewerEntries},
    {"session_recall", kFewerEntries},
    {"get_git_diff_context", "ask against a nearer base_ref"},
    {"list_indexed_files", kNoArguments},
    {"get_project_overview", kNoArguments},
    {"run_pipeline", "ask for a smaller max_tokens, or without include_content"},
    {"get_symbol", "name the file_path of one definition, or ask for a skeleton (compression_level 2)"},
    {"get_impact_graph", "ask for a smaller max_depth (0 walks without a limit)"},
    {"get_dependencies", kArgumentsCannotNarrow},
    {"get_file_summary", kArgumentsCannotNarrow},
};

// A JSON answer sent as a method's result is written into the line as it is; anything else goes
// inside a JSON string.
bool is_escaped(AnswerWrap wrap, AnswerKind kind) { return wrap == AnswerWrap::ToolText || kind == AnswerKind::Text; }

std::size_t envelope_bytes(AnswerWrap wrap, AnswerKind kind) {
    const Json empty_text = Json(std::string());
    const Json result = wrap == AnswerWrap::ToolText ? tool_text_result(std::string()) : empty_text;
    const std::size_t line = dump_json(success_reply(Json(0), result)).size() + 1;
    // The quotes of the empty text stand for those around an escaped answer; a JSON answer written
    // as it is takes their place.
    return is_escaped(wrap, kind) ? line : line - dump_json(empty_text).size();
}

// Escaping makes one byte at most six (\u00xx).
constexpr std::size_t kMostEscapedBytesPerByte = 6;

const Hint* find_hint(std::string_view name) {
    for (const Hint& hint : kHints) {
        if (hint.name == name) return &hint;
    }
    return nullptr;
}

std::string limit_text(std::string_view size_text, std::string_view name) {
    const Hint* hint = find_hint(name);
    // Any other name may be most of the request line: quoting it could make this reply too long.
    if (hint == nullptr) {
        return fmt::format("Reply too large: the reply would be {} bytes, over the limit of {} bytes", size_text,
                           kMaxReplyLineBytes);
    }
    return fmt::format("Reply too large: the reply to {} would be {} bytes, over the limit of {} bytes; {}", hint->name,
                       size_text, kMaxReplyLineBytes, hint->advice);
}

}  // namespace

std::string reply_too_large_message_at(std::string_view name, std::size_t built_bytes) {
    return limit_text(fmt::format("more than {}", built_bytes), name);
}

std::string reply_too_large_message(std::string_view name, std::size_t line_bytes) {
    return limit_text(fmt::format("{}", line_bytes), name);
}

ReplyRoom::ReplyRoom(AnswerWrap wrap, AnswerKind kind, std::size_t line_limit, std::size_t id_allowance)
    : escaped_(is_escaped(wrap, kind)),
      envelope_bytes_(envelope_bytes(wrap, kind)),
      line_limit_(line_limit),
      id_allowance_(id_allowance) {}

std::size_t ReplyRoom::piece_bytes(std::string_view piece) const {
    if (!escaped_) return piece.size();
    const std::size_t quotes = 2;
    return dump_json(Json(std::string(piece))).size() - quotes;
}

bool ReplyRoom::fits_whole(std::string_view text) const {
    if (envelope_bytes_ > line_limit_) return false;
    const std::size_t room = line_limit_ - envelope_bytes_;
    // Most answers are far too short to need measuring.
    if (text.size() <= room / kMostEscapedBytesPerByte) return true;
    return text.size() <= room && piece_bytes(text) <= room;
}

bool ReplyRoom::fits_shortened(std::size_t answer_bytes) const {
    return envelope_bytes_ + id_allowance_ <= line_limit_ &&
           answer_bytes <= line_limit_ - envelope_bytes_ - id_allowance_;
}

}  // namespace vesk
