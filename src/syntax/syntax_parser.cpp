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

namespace {

// A parse may take this long, plus this much per byte of text, before it is given up. Source parses
// in about a microsecond per byte on a busy machine, so no ordinary file comes near; but the HTML
// grammar's scanner restores its whole stack of open elements before every token, which makes a
// deeply nested file quadratic: one megabyte of nested elements on one line took over a minute.
constexpr std::uint64_t kParseMicrosBase = 2'000'000;
constexpr std::uint64_t kParseMicrosPerByte = 4;

}  // namespace

std::optional<SyntaxTree> SyntaxParser::parse(std::string_view text) {
    // A longer text would be parsed cut short without notice.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ts_parser_set_timeout_micros(parser_, kParseMicrosBase + kParseMicrosPerByte * text.size());
    TSTree* tree = ts_parser_parse_string(parser_, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
    if (tree == nullptr) {
        // A parse given up would otherwise be resumed by the next call, on another text.
        ts_parser_reset(parser_);
        return std::nullopt;
    }
    return SyntaxTree(tree);
}

std::optional<SyntaxParser> parser_for_language(const Language& language) {
    if (language.grammar == nullptr) return std::nullopt;
    SyntaxParser parser;
    if (!parser.set_grammar(language.grammar())) return std::nullopt;
    return parser;
}

}  // namespace vesk
