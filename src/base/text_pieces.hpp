#pragma once

#include <string_view>
#include <vector>

namespace vesk {

// True iff the character is alphabetic or numeric by Unicode (Alphabetic, or a number of
// category Nd, Nl or No).
bool is_unicode_alphanumeric(char32_t c);

// The runs of `text` between separators, in order, empty runs dropped. Every character that is
// not alphanumeric separates, and so does every malformed UTF-8 byte; with `underscore_joins`
// the underscore does not separate.
std::vector<std::string_view> split_alphanumeric_runs(std::string_view text, bool underscore_joins);

}  // namespace vesk
