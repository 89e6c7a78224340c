#include "syntax/syntax_parser.hpp"

#include <utility>

#include "syntax/grammars.hpp"

namespace vesk {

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

const TSLanguage* symbol_grammar_for_language(std::string_view language) {
    if (language == "javascript" || language == "js" || language == "jsx") return grammar_for_language("javascript");
    if (language == "typescript" || language == "tsx") return grammar_for_language("typescript");
    if (language == "go" || language == "rust" || language == "python") return grammar_for_language(language);
    if (language == "html" || language == "htm") return grammar_for_language("html");
    return nullptr;
}

}  // namespace vesk
