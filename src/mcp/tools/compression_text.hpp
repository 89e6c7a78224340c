#pragma once

#include <string>
#include <string_view>

// Unicode-aware pieces of text handling shared by the compression levels. They work on bytes:
// a malformed UTF-8 sequence is never white space and never a number, and nothing here fails.

namespace vesk {

// The text without Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// The text without Unicode White_Space characters at its end.
std::string_view trim_trailing_white_space(std::string_view text);

// The first line of the text without its line ending; empty for empty text.
std::string_view take_first_line(std::string_view text);

// True iff the first character is a number: an ASCII digit or any character of the general
// categories Nd, Nl or No.
bool starts_with_number(std::string_view text);

// The bytes as well-formed UTF-8: each maximal malformed subsequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace vesk
