#pragma once

#include <string>
#include <string_view>

#include "syntax/language.hpp"

namespace vesk {

// The skeleton of source code: the top-level nodes of its syntax tree, definitions cut at their
// body (the language's elided body, " { ... }" or " ..."), other nodes whole, comments dropped.
// Without a grammar or a tree it is the first line of the content.
std::string build_code_skeleton(std::string_view content, const Language& language);

}  // namespace vesk
