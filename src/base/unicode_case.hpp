#pragma once

#include <string>
#include <string_view>

namespace vesk {

// True iff the character counts as a capital for word splitting: 'A' to 'Z', or U+00C0 and
// above with the Unicode Uppercase property. U+0080 to U+00BF never do.
bool is_upper_case(char32_t c);

// The full Unicode lower-case mapping of the whole text in the root locale, with its
// context rules (a final sigma becomes 'ς'). Malformed UTF-8 comes out as U+FFFD.
std::string to_lower_case(std::string_view text);

}  // namespace vesk
