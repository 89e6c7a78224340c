#pragma once

#include <string_view>
#include <vector>

#include "graph/symbol.hpp"

namespace vesk {

// One symbol per distinct element name (qualified, as written), in order of first appearance,
// on the line of the '>' that closes its first start or empty-element tag. The scan stops at the
// first read error (a mismatched end tag, say) and keeps what it found. Never fails.
std::vector<Symbol> extract_xml_elements(std::string_view text);

}  // namespace vesk
