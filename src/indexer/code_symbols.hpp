#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graph/symbol.hpp"
#include "syntax/syntax_parser.hpp"

namespace vesk {

// Parses `text` with the language's grammar and returns its symbols in pre-order.
// A language without symbol rules in the language table yields an empty list. Syntax errors are no failure;
// fails when the parser refuses the grammar or produces no tree ("Failed to parse code").
Result<std::vector<Symbol>> parse_code(SyntaxParser& parser, std::string_view text, std::string_view language);

}  // namespace vesk
