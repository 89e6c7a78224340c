#pragma once

#include <string_view>

#include <tree_sitter/api.h>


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

}  // namespace vesk
