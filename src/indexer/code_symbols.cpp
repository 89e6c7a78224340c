#include "indexer/code_symbols.hpp"

#include <cstdint>
#include <limits>
#include <memory>

#include "indexer/symbol_extraction.hpp"

namespace vesk {

namespace {

struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

Status set_grammar(TSParser* parser, const TSLanguage* grammar) {
    if (ts_parser_set_language(parser, grammar)) return {};
    return fail("Incompatible language version {}. Expected minimum {}, maximum {}", ts_language_version(grammar),
                TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION);
}

}  // namespace

Result<std::vector<Symbol>> parse_code(SyntaxParser& parser, std::string_view text, std::string_view language) {
    const TSLanguage* grammar = symbol_grammar_for_language(language);
    if (grammar == nullptr) return std::vector<Symbol>{};
    if (auto set = set_grammar(parser.get(), grammar); !set) return fail(set.error());

    // The parser takes a 32-bit length; a longer text would be parsed cut short without notice.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return fail("Failed to parse code");
    std::unique_ptr<TSTree, TreeDeleter> tree(
        ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
    if (!tree) return fail("Failed to parse code");

    std::vector<Symbol> symbols;
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree.get()));
    extract_symbols(cursor, text, language, symbols, std::nullopt);
    ts_tree_cursor_delete(&cursor);
    return symbols;
}

}  // namespace vesk
