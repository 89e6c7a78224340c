/*
 * Finds the first line of a text and tells whether the text begins with a Unicode number
 * character, decoding at most one UTF-8 sequence.
 */
#include "base/compression_text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vesk {

std::string_view take_first_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return text;
    std::string_view line = text.substr(0, end);
    // A CRLF line ending loses its carriage return too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool starts_with_number(std::string_view text) {
    // One UTF-8 sequence is at most U8_MAX_LENGTH bytes, so longer text is never scanned.
    const std::string_view first = text.substr(0, U8_MAX_LENGTH);
    std::int32_t offset = 0;
    UChar32 c = -1;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(first.data());
    if (!first.empty()) U8_NEXT(bytes, offset, static_cast<std::int32_t>(first.size()), c);
    // A negative value means empty text or a malformed sequence.
    if (c < 0) return false;
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace vesk
