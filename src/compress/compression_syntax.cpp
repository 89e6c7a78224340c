#include "compress/compression_syntax.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "syntax/grammars.hpp"

namespace vesk {

namespace {

// Language key -> the language name whose grammar it selects. "tsx" gets the TypeScript
// dialect: it is the only TypeScript grammar we carry.
constexpr std::pair<std::string_view, std::string_view> kGrammarNames[] = {
    {"c", "c"},
    {"rs", "rust"}, {"rust", "rust"},
    {"ts", "typescript"}, {"tsx", "typescript"}, {"typescript", "typescript"},
    {"js", "javascript"}, {"jsx", "javascript"}, {"javascript", "javascript"},
    {"py", "python"}, {"python", "python"},
    {"go", "go"},
    {"cc", "cpp"}, {"cpp", "cpp"}, {"cxx", "cpp"}, {"c++", "cpp"},
    {"htm", "html"}, {"html", "html"},
    {"java", "java"},
};

constexpr std::array<std::string_view, 4> kCommentKinds = {"comment", "doc_comment", "line_comment", "block_comment"};

constexpr std::array<std::string_view, 13> kDefinitionKinds = {
    "mod_item",          "impl_item",          "enum_item",          "trait_item",
    "struct_item",       "function_item",      "class_definition",   "class_declaration",
    "method_definition", "method_declaration", "function_definition", "function_expression",
    "function_declaration",
};

constexpr std::array<std::string_view, 4> kRustBodyKinds = {"block", "declaration_list", "field_declaration_list",
                                                            "enum_variant_list"};
constexpr std::array<std::string_view, 2> kScriptBodyKinds = {"statement_block", "class_body"};
constexpr std::array<std::string_view, 1> kPlainBodyKinds = {"block"};

// A parse may take this long, plus this much per byte of content, before it is given up and the
// level's plain treatment applies. Source parses in about a microsecond per byte on a busy
// machine, so no ordinary file comes near; but the HTML grammar's scanner restores its whole stack
// of open elements before every token, which makes a deeply nested file quadratic: one megabyte
// of nested elements on one line took well over a minute.
constexpr std::uint64_t kParseMicrosBase = 1'000'000;
constexpr std::uint64_t kParseMicrosPerByte = 4;

bool contains(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

const TSLanguage* find_grammar_for_key(std::string_view language_key) {
    for (const auto& [key, name] : kGrammarNames) {
        if (key == language_key) return grammar_for_language(name);
    }
    return nullptr;
}

}  // namespace

ParserHandle parser_for_language(std::string_view language_key) {
    const TSLanguage* grammar = find_grammar_for_key(language_key);
    if (grammar == nullptr) return nullptr;
    ParserHandle parser(ts_parser_new());
    if (!ts_parser_set_language(parser.get(), grammar)) return nullptr;
    return parser;
}

TreeHandle parse_for_language(std::string_view content, std::string_view language_key) {
    // Byte offsets in a tree are 32-bit; a larger text cannot be parsed whole.
    if (content.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    ParserHandle parser = parser_for_language(language_key);
    if (!parser) return nullptr;
    ts_parser_set_timeout_micros(parser.get(), kParseMicrosBase + kParseMicrosPerByte * content.size());
    return TreeHandle(
        ts_parser_parse_string(parser.get(), nullptr, content.data(), static_cast<std::uint32_t>(content.size())));
}

bool is_comment_kind(std::string_view kind) { return contains(kCommentKinds, kind); }

bool is_definition_kind(std::string_view kind) { return contains(kDefinitionKinds, kind); }

std::span<const std::string_view> select_body_kinds(std::string_view language_key) {
    if (language_key == "rs" || language_key == "rust") return kRustBodyKinds;
    for (std::string_view key : {"ts", "tsx", "typescript", "js", "jsx", "javascript"}) {
        if (language_key == key) return kScriptBodyKinds;
    }
    return kPlainBodyKinds;
}

void collect_comment_ranges(TSNode node, std::vector<CommentRange>& ranges) {
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    bool done = false;
    while (!done) {
        const TSNode current = ts_tree_cursor_current_node(&cursor);
        if (is_comment_kind(ts_node_type(current))) {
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

}  // namespace vesk
