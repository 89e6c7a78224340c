#pragma once

#include <string_view>

// Unicode-aware pieces of text handling shared by the compression levels. They work on bytes: a malformed UTF-8 sequence is never a number, and
// nothing here fails.

namespace vesk {

// The first line of the text without its line ending; empty for empty text.
std::string_view take_first_line(std::string_view text);

// True iff the first character is a number: an ASCII digit or any character of the general
// categories Nd, Nl or No.
bool starts_with_number(std::string_view text);

}  // namespace vesk
