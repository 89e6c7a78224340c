/*
 * Turns one file's content into the text an agent gets at a chosen level. compress_content picks
 * the branch, and the two shortening levels look the key up in the language table. Compact parses
 * once, cuts out every comment node's bytes, forces the result to valid UTF-8 and then collapses
 * blank runs. Skeleton hands the content to the Markdown outline or the code skeleton builder.
 * collapse_blank_lines is public and also serves as the shared last step of the outline and of
 * Compact's fallback.
 */
#include "compress/compression.hpp"

#include <algorithm>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "compress/outline.hpp"
#include "compress/skeleton.hpp"
#include "syntax/language.hpp"
#include "syntax/syntax_parser.hpp"

namespace vesk {

namespace {

// What a key outside the language table gets: no grammar, so every level falls back.
constexpr Language kPlainText{};

// An unknown key yields a reference to the namespace-scope kPlainText, which lives for the whole
// program, so the returned reference never dangles.
const Language& language_for_key(std::string_view language_key) {
    const Language* language = find_compression_language(language_key);
    return language == nullptr ? kPlainText : *language;
}

// Byte offsets of one comment node: start inclusive, end exclusive.
struct CommentRange {
    std::uint32_t start;
    std::uint32_t end;
};

// Appends, in document order, the range of every comment node under `node` without looking
// inside comments. Walks the tree without recursion, so nesting depth costs no stack.
void collect_comment_ranges(TSNode node, const Language& language, std::vector<CommentRange>& ranges) {
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    bool done = false;
    while (!done) {
        const TSNode current = ts_tree_cursor_current_node(&cursor);
        if (language.is_comment_kind(ts_node_type(current))) {
            ranges.push_back({ts_node_start_byte(current), ts_node_end_byte(current)});
        } else if (ts_tree_cursor_goto_first_child(&cursor)) {
            continue;
        }
        // Climb until a later sibling exists; the cursor never leaves the subtree it began at.
        while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
            if (!ts_tree_cursor_goto_parent(&cursor)) {
                done = true;
                break;
            }
        }
    }
    ts_tree_cursor_delete(&cursor);
}

std::string remove_ranges(std::string_view content, const std::vector<CommentRange>& ranges) {
    std::string kept;
    kept.reserve(content.size());
    std::size_t position = 0;
    for (const CommentRange& range : ranges) {
        const std::size_t start = std::min<std::size_t>(range.start, content.size());
        if (start > position) kept.append(content.substr(position, start - position));
        // Taking the max stops the cursor moving backwards when a range lies inside or overlaps
        // one already removed, so no byte is appended twice.
        position = std::max<std::size_t>(position, std::min<std::size_t>(range.end, content.size()));
    }
    kept.append(content.substr(position));
    return kept;
}

std::string compact_content(std::string_view content, const Language& language) {
    std::optional<SyntaxParser> parser = parser_for_language(language);
    const std::optional<SyntaxTree> tree = parser ? parser->parse(content) : std::nullopt;
    // With no tree, comments cannot be told apart from code, so only blank runs are collapsed; the
    // lossy pass still makes the output valid UTF-8.
    if (!tree) return collapse_blank_lines(to_utf8_lossy(content));
    std::vector<CommentRange> ranges;
    collect_comment_ranges(tree->root(), language, ranges);
    // remove_ranges relies on ascending starts; equal starts keep their collection order.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CommentRange& a, const CommentRange& b) { return a.start < b.start; });
    // The lossy pass comes after the cut, because removing byte ranges can leave malformed UTF-8,
    // and Compact output must always be valid.
    return collapse_blank_lines(to_utf8_lossy(remove_ranges(content, ranges)));
}

std::string build_skeleton(std::string_view content, const Language& language) {
    if (language.skeleton == SkeletonForm::MarkdownOutline) return build_markdown_outline(content);
    return build_code_skeleton(content, language);
}

}  // namespace

// Example: 1 gives Compact and 2 gives Skeleton, while 0, 3 and -1 all give Full.
CompressionLevel to_compression_level(std::int64_t value) {
    if (value == 1) return CompressionLevel::Compact;
    if (value == 2) return CompressionLevel::Skeleton;
    return CompressionLevel::Full;
}

std::string compress_content(std::string_view content, std::string_view language_key, CompressionLevel level) {
    switch (level) {
        case CompressionLevel::Full:
            return std::string(content);
        case CompressionLevel::Compact:
            return compact_content(content, language_for_key(language_key));
        // Every value that is neither Full nor Compact lands here, including an out-of-range value
        // cast to the enum.
        default:
            return build_skeleton(content, language_for_key(language_key));
    }
}

// Example: "a\r\n\n \n\nb\n\n" splits into "a", "", " ", "", "b", "". The blank run after "a"
// becomes one "\n", and the last blank adds another, so "a\n\nb\n\n" is built and then trimmed to
// "a\n\nb".
std::string collapse_blank_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool previous_blank = false;
    for (const std::string_view line : split_lines(text)) {
        if (!trim_white_space(line).empty()) {
            out.append(line);
            out.push_back('\n');
            previous_blank = false;
        } else if (!previous_blank) {
            out.push_back('\n');
            previous_blank = true;
        }
    }
    // Trimming by resizing works because the trimmed view is a prefix of out.
    out.resize(trim_trailing_white_space(out).size());
    return out;
}

}  // namespace vesk
