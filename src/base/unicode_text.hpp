#pragma once

#include <string_view>

// Trimming of Unicode White_Space characters. It works on bytes: a malformed UTF-8 sequence is
// never white space, so trimming stops at it, and nothing here fails.

namespace vesk {

// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// The text without White_Space characters at its start.
std::string_view trim_leading_white_space(std::string_view text);

// The text without White_Space characters at its end.
std::string_view trim_trailing_white_space(std::string_view text);

}  // namespace vesk
