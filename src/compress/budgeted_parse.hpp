#pragma once

#include <optional>
#include <string_view>

#include "syntax/language.hpp"
#include "syntax/syntax_parser.hpp"

namespace vesk {

// The syntax tree of the whole content for compression, or none when the language has no grammar,
// the parser yields no tree, or the parse runs past a time limit linear in the content's length
// (the caller then applies the level's plain treatment).
std::optional<SyntaxTree> parse_for_compression(std::string_view content, const Language& language);

}  // namespace vesk
