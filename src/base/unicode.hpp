#pragma once

#include <string>
#include <string_view>
#include <vector>

// Unicode properties of UTF-8 text: white space, letters and numbers, capitals and lower-casing.
// Everything here works on bytes: a malformed UTF-8 sequence is never white space, never a letter
// or number and never a capital, and nothing here fails.

namespace vesk {

// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// The text without White_Space characters at its start.
std::string_view trim_leading_white_space(std::string_view text);

// The text without White_Space characters at its end.
std::string_view trim_trailing_white_space(std::string_view text);

// True iff the character is alphabetic or numeric by Unicode (Alphabetic, or a number of
// category Nd, Nl or No).
bool is_unicode_alphanumeric(char32_t c);

// The runs of `text` between separators, in order, empty runs dropped. Every character that is
// not alphanumeric separates, and so does every malformed UTF-8 byte; with `underscore_joins`
// the underscore does not separate.
std::vector<std::string_view> split_alphanumeric_runs(std::string_view text, bool underscore_joins);

// True iff the first character is a number: an ASCII digit or any character of the general
// categories Nd, Nl or No.
bool starts_with_number(std::string_view text);

// True iff the character counts as a capital for word splitting: 'A' to 'Z', or U+00C0 and
// above with the Unicode Uppercase property. U+0080 to U+00BF never do.
bool is_upper_case(char32_t c);

// The full Unicode lower-case mapping of the whole text in the root locale, with its
// context rules (a final sigma becomes 'ς'). Malformed UTF-8 comes out as U+FFFD.
std::string to_lower_case(std::string_view text);

}  // namespace vesk
