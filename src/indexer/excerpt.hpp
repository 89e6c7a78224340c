#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// A short excerpt of a text for a symbol's signature: none for an empty text; otherwise the
// text without surrounding Unicode white space, cut to 200 characters with "..." appended when
// it was longer. REQUIRES: text is valid UTF-8.
std::optional<std::string> make_excerpt(std::string_view text);

// The text without leading and trailing Unicode white space. REQUIRES: valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vesk
