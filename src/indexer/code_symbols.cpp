/*
 * Turns source text into symbols: finds the language's row, sets its grammar on the parser, parses
 * the text, and walks the tree with a cursor through extract_symbols.
 */
#include "indexer/code_symbols.hpp"

#include "indexer/symbol_extraction.hpp"
#include "syntax/language.hpp"

namespace vesk {

Result<std::vector<Symbol>> parse_code(SyntaxParser& parser, std::string_view text, std::string_view language) {
    const Language* row = find_symbol_language(language);
    // An unknown language, or a row without a grammar or symbol rules, gives an empty list rather
    // than a failure.
    if (row == nullptr || row->grammar == nullptr || row->symbol_rules.empty()) return std::vector<Symbol>{};
    if (auto set = parser.set_grammar(row->grammar()); !set) return fail(set.error());

    const std::optional<SyntaxTree> tree = parser.parse(text);
    if (!tree) return fail("Failed to parse code");

    std::vector<Symbol> symbols;
    TSTreeCursor cursor = ts_tree_cursor_new(tree->root());
    extract_symbols(cursor, text, language, symbols, std::nullopt);
    // The cursor is freed by hand here, before the tree it walks is destroyed at return.
    ts_tree_cursor_delete(&cursor);
    return symbols;
}

}  // namespace vesk
