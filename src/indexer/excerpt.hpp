#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// A short excerpt of a text for a symbol's signature: none for an empty text; otherwise the
// text without surrounding Unicode white space, cut to 200 characters with "..." appended when
// it was longer. REQUIRES: text is valid UTF-8.
std::optional<std::string> make_excerpt(std::string_view text);

}  // namespace vesk
