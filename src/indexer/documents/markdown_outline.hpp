#pragma once

#include <string_view>
#include <vector>

#include "graph/symbol.hpp"

namespace vesk {

// One symbol per line that starts with one to six '#' followed by non-blank text, with the next
// non-blank line (cut to 100 characters and an ellipsis) as its summary unless that line starts
// with '#'. Never fails. REQUIRES: text is valid UTF-8.
std::vector<Symbol> extract_markdown_headings(std::string_view text);

}  // namespace vesk
