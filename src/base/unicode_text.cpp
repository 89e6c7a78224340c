#include "base/unicode_text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vesk {

namespace {

// True iff a White_Space character starts at byte `i`; `next` is then the byte after it.
// Decoding looks at one character's worth of bytes, so texts of any length work.
bool white_space_at(std::string_view text, std::size_t i, std::size_t& next) {
    const std::string_view window = text.substr(i, U8_MAX_LENGTH);
    std::int32_t k = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(window.data()), k, static_cast<std::int32_t>(window.size()), c);
    next = i + static_cast<std::size_t>(k);
    return c >= 0 && u_isUWhiteSpace(c);
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    return trim_trailing_white_space(trim_leading_white_space(text));
}

std::string_view trim_leading_white_space(std::string_view text) {
    std::size_t i = 0;
    std::size_t next = 0;
    while (i < text.size() && white_space_at(text, i, next)) i = next;
    return text.substr(i);
}

std::string_view trim_trailing_white_space(std::string_view text) {
    while (!text.empty()) {
        // The last character begins at most U8_MAX_LENGTH - 1 continuation bytes before the end.
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation_byte(text[start]) && text.size() - start < U8_MAX_LENGTH) --start;
        std::size_t next = 0;
        if (!white_space_at(text, start, next) || next != text.size()) break;
        text = text.substr(0, start);
    }
    return text;
}

}  // namespace vesk
