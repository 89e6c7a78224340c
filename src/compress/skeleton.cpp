/*
 * Builds a code skeleton from one parse of the content. Each direct child of the root is visited
 * in order: unnamed nodes and comments are skipped, definitions are cut at their first body child
 * and given the language's elided body, and every other node is copied whole with trailing white
 * space removed. Any slice that is not valid UTF-8 is left out, so valid content gives valid
 * output. Without a tree, the result is the content's first line.
 */
#include "compress/skeleton.hpp"

#include <algorithm>
#include <optional>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "syntax/syntax_parser.hpp"

namespace vesk {

namespace {

// The bytes a node covers, clamped to the content.
std::string_view slice_node_text(TSNode node, std::string_view content) {
    const std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), content.size());
    // The clamp keeps the end at or after the clamped start, so the substring length can never
    // wrap around.
    const std::size_t end = std::clamp<std::size_t>(ts_node_end_byte(node), start, content.size());
    return content.substr(start, end - start);
}

// The first direct child of a definition whose kind is one of the language's body kinds.
std::optional<TSNode> find_body(TSNode definition, const Language& language) {
    std::optional<TSNode> body;
    TSTreeCursor cursor = ts_tree_cursor_new(definition);
    // Only direct children are checked, so a body nested deeper does not count and the definition
    // falls to the no-body case.
    for (bool more = ts_tree_cursor_goto_first_child(&cursor); more; more = ts_tree_cursor_goto_next_sibling(&cursor)) {
        const TSNode child = ts_tree_cursor_current_node(&cursor);
        if (language.is_body_kind(ts_node_type(child))) {
            body = child;
            break;
        }
    }
    ts_tree_cursor_delete(&cursor);
    return body;
}

void append_definition(TSNode definition, std::string_view content, const Language& language, std::string& out) {
    const std::optional<TSNode> body = find_body(definition, language);
    // A definition without a recognised body keeps only its first line.
    if (!body) {
        const std::string_view whole = slice_node_text(definition, content);
        if (!is_valid_utf8(whole)) return;
        out.append(take_first_line(whole));
        out.push_back('\n');
        return;
    }
    const std::size_t start = std::min<std::size_t>(ts_node_start_byte(definition), content.size());
    // The clamp keeps the body start between the definition's start and the content's end, so head
    // is never a negative-length slice.
    const std::size_t body_start = std::clamp<std::size_t>(ts_node_start_byte(*body), start, content.size());
    const std::string_view head = content.substr(start, body_start - start);
    if (!is_valid_utf8(head)) return;
    // Example: for "fn f() {...}" the head is "fn f() ", which is trimmed to "fn f()" before the
    // elided body is added.
    out.append(trim_trailing_white_space(head));
    out.append(language.elided_body);
    out.push_back('\n');
}

void append_other(TSNode node, std::string_view content, std::string& out) {
    const std::string_view whole = slice_node_text(node, content);
    if (!is_valid_utf8(whole)) return;
    const std::string_view kept = trim_trailing_white_space(whole);
    if (kept.empty()) return;
    out.append(kept);
    out.push_back('\n');
}

void append_top_level_node(TSNode node, std::string_view content, const Language& language, std::string& out) {
    // Anonymous nodes such as stray punctuation at the top level are dropped.
    if (!ts_node_is_named(node)) return;
    const std::string_view kind = ts_node_type(node);
    if (language.is_comment_kind(kind)) return;
    if (language.is_definition_kind(kind)) {
        append_definition(node, content, language, out);
    } else {
        append_other(node, content, out);
    }
}

}  // namespace

std::string build_code_skeleton(std::string_view content, const Language& language) {
    std::optional<SyntaxParser> parser = parser_for_language(language);
    const std::optional<SyntaxTree> tree = parser ? parser->parse(content) : std::nullopt;
    if (!tree) return std::string(take_first_line(content));
    std::string out;
    TSTreeCursor cursor = ts_tree_cursor_new(tree->root());
    for (bool more = ts_tree_cursor_goto_first_child(&cursor); more; more = ts_tree_cursor_goto_next_sibling(&cursor)) {
        append_top_level_node(ts_tree_cursor_current_node(&cursor), content, language, out);
    }
    ts_tree_cursor_delete(&cursor);
    // Every appended piece ends in a line feed, so the final one is trimmed off here.
    out.resize(trim_trailing_white_space(out).size());
    return out;
}

}  // namespace vesk
