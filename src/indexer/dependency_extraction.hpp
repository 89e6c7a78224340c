#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graph/symbol.hpp"

namespace vesk {

// The names that a Go, Rust, Python, TypeScript or JavaScript text imports, calls or constructs,
// found line by line with regular expressions on the raw line (string literals and comments
// included). Ordered by line; within a line imports first, then calls, matches left to right.
// True iff references are extracted from files of `language`.
bool has_dependency_rules(std::string_view language);

// Any other language yields an empty list. Fails only when a pattern does not compile.
Result<std::vector<DependencyRef>> extract_dependencies(std::string_view language, std::string_view text);

// True iff `line` (leading white space already removed) begins a definition in the language,
// so that the declared name is not taken for a call.
bool is_definition_line(std::string_view language, std::string_view line);

// True iff `name` is a keyword of the language that the call pattern would take for a call.
bool is_call_keyword(std::string_view language, std::string_view name);

}  // namespace vesk
