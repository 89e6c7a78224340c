#include "compress/skeleton.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "base/unicode_text.hpp"
#include "base/utf8.hpp"
#include "compress/compression.hpp"
#include "compress/compression_syntax.hpp"
#include "base/compression_text.hpp"

namespace vesk {

namespace {

// The bytes a node covers, clamped to the content.
std::string_view slice_node_text(TSNode node, std::string_view content) {
    const std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), content.size());
    const std::size_t end = std::clamp<std::size_t>(ts_node_end_byte(node), start, content.size());
    return content.substr(start, end - start);
}

// The first direct child of a definition whose kind is one of the body kinds.
std::optional<TSNode> find_body(TSNode definition, std::span<const std::string_view> body_kinds) {
    std::optional<TSNode> body;
    TSTreeCursor cursor = ts_tree_cursor_new(definition);
    for (bool more = ts_tree_cursor_goto_first_child(&cursor); more; more = ts_tree_cursor_goto_next_sibling(&cursor)) {
        const TSNode child = ts_tree_cursor_current_node(&cursor);
        if (std::find(body_kinds.begin(), body_kinds.end(), ts_node_type(child)) != body_kinds.end()) {
            body = child;
            break;
        }
    }
    ts_tree_cursor_delete(&cursor);
    return body;
}

void append_definition(TSNode definition, std::string_view content, std::string_view language_key, std::string& out) {
    const std::optional<TSNode> body = find_body(definition, select_body_kinds(language_key));
    if (!body) {
        const std::string_view whole = slice_node_text(definition, content);
        if (!is_valid_utf8(whole)) return;
        out.append(take_first_line(whole));
        out.push_back('\n');
        return;
    }
    const std::size_t start = std::min<std::size_t>(ts_node_start_byte(definition), content.size());
    const std::size_t body_start = std::clamp<std::size_t>(ts_node_start_byte(*body), start, content.size());
    const std::string_view head = content.substr(start, body_start - start);
    if (!is_valid_utf8(head)) return;
    out.append(trim_trailing_white_space(head));
    const bool python = language_key == "python" || language_key == "py";
    out.append(python ? " ...\n" : " { ... }\n");
}

void append_other(TSNode node, std::string_view content, std::string& out) {
    const std::string_view whole = slice_node_text(node, content);
    if (!is_valid_utf8(whole)) return;
    const std::string_view kept = trim_trailing_white_space(whole);
    if (kept.empty()) return;
    out.append(kept);
    out.push_back('\n');
}

void append_top_level_node(TSNode node, std::string_view content, std::string_view language_key, std::string& out) {
    if (!ts_node_is_named(node)) return;
    const std::string_view kind = ts_node_type(node);
    if (is_comment_kind(kind)) return;
    if (is_definition_kind(kind)) {
        append_definition(node, content, language_key, out);
    } else {
        append_other(node, content, out);
    }
}

bool is_list_item_or_quote(std::string_view t) {
    return t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+' || t[0] == '>') && t[1] == ' ';
}

bool is_thematic_break(std::string_view t) { return t == "---" || t == "***" || t == "___"; }

bool is_outline_line(std::string_view t) {
    return t.starts_with('#') || is_list_item_or_quote(t) || is_thematic_break(t) || starts_with_number(t);
}

}  // namespace

std::string build_code_skeleton(std::string_view content, std::string_view language_key) {
    const TreeHandle tree = parse_for_language(content, language_key);
    if (!tree) return std::string(take_first_line(content));
    std::string out;
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree.get()));
    for (bool more = ts_tree_cursor_goto_first_child(&cursor); more; more = ts_tree_cursor_goto_next_sibling(&cursor)) {
        append_top_level_node(ts_tree_cursor_current_node(&cursor), content, language_key, out);
    }
    ts_tree_cursor_delete(&cursor);
    out.resize(trim_trailing_white_space(out).size());
    return out;
}

std::string build_markdown_outline(std::string_view content) {
    std::string taken;
    bool in_fence = false;
    bool first = true;
    for (const std::string_view line : split_lines(content)) {
        const std::string_view t = trim_white_space(line);
        bool take = false;
        if (t.starts_with("```")) {
            in_fence = !in_fence;
            take = true;
        } else if (in_fence) {
            take = true;
        } else if (!t.empty()) {
            take = is_outline_line(t);
        }
        if (!take) continue;
        if (!first) taken.push_back('\n');
        taken.append(line);
        first = false;
    }
    return collapse_blank_lines(taken);
}

}  // namespace vesk
