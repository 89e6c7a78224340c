#pragma once

#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "base/error.hpp"
#include "indexer/symbol.hpp"

namespace vesk {

// One tree-sitter parser. An Indexer owns one and reuses it for every file it parses;
// it is not safe to use from two threads at once.
class SyntaxParser {
public:
    SyntaxParser();
    ~SyntaxParser();
    SyntaxParser(SyntaxParser&& other) noexcept;
    SyntaxParser& operator=(SyntaxParser&& other) noexcept;
    SyntaxParser(const SyntaxParser&) = delete;
    SyntaxParser& operator=(const SyntaxParser&) = delete;

    TSParser* get() const { return parser_; }

private:
    TSParser* parser_;
};

// The grammar that symbol extraction parses a language with ("javascript", "js", "jsx",
// "typescript", "tsx", "go", "rust", "python", "html", "htm"), or nullptr for any other language.
const TSLanguage* symbol_grammar_for_language(std::string_view language);

// Parses `text` with the language's grammar and returns its symbols in pre-order.
// A language without a grammar yields an empty list. Syntax errors are no failure;
// fails when the parser refuses the grammar or produces no tree ("Failed to parse code").
Result<std::vector<Symbol>> parse_code(SyntaxParser& parser, std::string_view text, std::string_view language);

}  // namespace vesk
