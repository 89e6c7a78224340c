#include "syntax/syntax_parser.hpp"

#include <cstdint>
#include <limits>
#include <utility>

namespace vesk {

SyntaxTree::SyntaxTree(TSTree* tree) : tree_(tree) {}

SyntaxTree::~SyntaxTree() {
    if (tree_ != nullptr) ts_tree_delete(tree_);
}

SyntaxTree::SyntaxTree(SyntaxTree&& other) noexcept : tree_(std::exchange(other.tree_, nullptr)) {}

SyntaxTree& SyntaxTree::operator=(SyntaxTree&& other) noexcept {
    std::swap(tree_, other.tree_);
    return *this;
}

TSNode SyntaxTree::root() const { return ts_tree_root_node(tree_); }

// tree-sitter's allocator aborts on exhaustion, so ts_parser_new never returns null.
SyntaxParser::SyntaxParser() : parser_(ts_parser_new()) {}

SyntaxParser::~SyntaxParser() {
    if (parser_ != nullptr) ts_parser_delete(parser_);
}

SyntaxParser::SyntaxParser(SyntaxParser&& other) noexcept : parser_(std::exchange(other.parser_, nullptr)) {}

SyntaxParser& SyntaxParser::operator=(SyntaxParser&& other) noexcept {
    std::swap(parser_, other.parser_);
    return *this;
}

Status SyntaxParser::set_grammar(const TSLanguage* grammar) {
    if (ts_parser_set_language(parser_, grammar)) return {};
    return fail("Incompatible language version {}. Expected minimum {}, maximum {}", ts_language_version(grammar),
                TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION);
}

std::optional<SyntaxTree> SyntaxParser::parse(std::string_view text) {
    // A longer text would be parsed cut short without notice.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    TSTree* tree = ts_parser_parse_string(parser_, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
    if (tree == nullptr) return std::nullopt;
    return SyntaxTree(tree);
}

void SyntaxParser::set_timeout_micros(std::uint64_t micros) { ts_parser_set_timeout_micros(parser_, micros); }

std::optional<SyntaxParser> parser_for_language(const Language& language) {
    if (language.grammar == nullptr) return std::nullopt;
    SyntaxParser parser;
    if (!parser.set_grammar(language.grammar())) return std::nullopt;
    return parser;
}

}  // namespace vesk
