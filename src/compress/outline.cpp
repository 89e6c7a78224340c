/*
 * Builds a Markdown outline one line at a time, with no syntax tree. Fenced blocks are kept whole,
 * including both fence lines and any blank lines inside them. Outside fences only headings, list
 * items, quotes, rules and lines starting with a number survive. The kept lines are joined and
 * passed through collapse_blank_lines.
 */
#include "compress/outline.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "compress/compression.hpp"

namespace vesk {

namespace {

bool is_list_item_or_quote(std::string_view t) {
    return t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+' || t[0] == '>') && t[1] == ' ';
}

bool is_thematic_break(std::string_view t) { return t == "---" || t == "***" || t == "___"; }

bool is_outline_line(std::string_view t) {
    return t.starts_with('#') || is_list_item_or_quote(t) || is_thematic_break(t) || starts_with_number(t);
}

}  // namespace

std::string build_markdown_outline(std::string_view content) {
    std::string taken;
    bool in_fence = false;
    bool first = true;
    for (const std::string_view line : split_lines(content)) {
        const std::string_view t = trim_white_space(line);
        bool take = false;
        // A fence line flips the state and is itself kept, so the opening and closing fences frame
        // their block in the outline.
        if (t.starts_with("```")) {
            in_fence = !in_fence;
            take = true;
        } else if (in_fence) {
            take = true;
        } else if (!t.empty()) {
            take = is_outline_line(t);
        }
        if (!take) continue;
        // Separators go only between kept lines; collapse_blank_lines then squeezes blank runs
        // from fenced blocks and trims trailing white space.
        if (!first) taken.push_back('\n');
        taken.append(line);
        first = false;
    }
    return collapse_blank_lines(taken);
}

}  // namespace vesk
