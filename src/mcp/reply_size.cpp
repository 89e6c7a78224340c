#include "mcp/reply_size.hpp"

#include <fmt/format.h>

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

}  // namespace vesk
