#pragma once

#include <string_view>
#include <vector>

#include "graph/symbol.hpp"

namespace vesk {

// One symbol per key of a top-level JSON object, in ascending byte order, placed on the first
// line holding the key in double quotes (line 1 when none does). Anything else yields nothing.
std::vector<Symbol> extract_json_keys(std::string_view text);

// The keys of the first non-blank line's JSON object, in ascending byte order, all on line 1.
// Later lines are not read. Anything else yields nothing.
std::vector<Symbol> extract_jsonl_keys(std::string_view text);

}  // namespace vesk
