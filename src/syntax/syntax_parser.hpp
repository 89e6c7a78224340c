#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include <tree_sitter/api.h>

#include "base/error.hpp"
#include "syntax/language.hpp"

namespace vesk {

// One syntax tree, owned: deleted with this object.
class SyntaxTree {
public:
    // Takes ownership. REQUIRES: `tree` is not null.
    explicit SyntaxTree(TSTree* tree);
    ~SyntaxTree();
    SyntaxTree(SyntaxTree&& other) noexcept;
    SyntaxTree& operator=(SyntaxTree&& other) noexcept;
    SyntaxTree(const SyntaxTree&) = delete;
    SyntaxTree& operator=(const SyntaxTree&) = delete;

    TSNode root() const;

private:
    TSTree* tree_;
};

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

    // Makes the following parses use `grammar`. Fails when the parser refuses its version:
    // "Incompatible language version {}. Expected minimum {}, maximum {}".
    Status set_grammar(const TSLanguage* grammar);

    // The tree of the whole text, parsed afresh. None when the text is too long for the
    // parser's 32-bit offsets, when no grammar is set, when the parser yields no tree, or when the
    // parse uses more of its thread's CPU time than parse_cpu_budget gives the text.
    std::optional<SyntaxTree> parse(std::string_view text);

private:
    TSParser* parser_;
};

// The CPU time a parse of a text of `text_bytes` may use: a base plus a share per byte.
std::chrono::nanoseconds parse_cpu_budget(std::size_t text_bytes);

// A new parser set to the language's grammar; none when the language has no grammar or the
// parser refuses it.
std::optional<SyntaxParser> parser_for_language(const Language& language);

}  // namespace vesk
