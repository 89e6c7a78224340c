/*
 * Provides UTF-8 text helpers for compressed output, built on a local decoder and ICU character
 * properties. decode_at steps through bytes one code point at a time and reports a malformed
 * subsequence as -1 together with the bytes it covers. Because -1 is never white space or a
 * number, trimming stops at malformed bytes, and replace_invalid_utf8 swaps each such run for one
 * replacement character.
 */
#include "mcp/tools/compression_text.hpp"

#include <cstdint>

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace vesk {

namespace {

// The UTF-8 bytes appended in place of each malformed subsequence.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One decoded step through UTF-8 bytes: the code point, or -1 for a malformed subsequence,
// and the number of bytes it covers (at least 1).
struct Decoded {
    std::int32_t code_point;
    std::size_t length;
};

// Decodes at bytes[i]; a malformed sequence covers its longest prefix that could still have
// become well-formed, so that one replacement character stands for it.
Decoded decode_at(std::string_view bytes, std::size_t i) {
    // Example: for the bytes E2 82 41, the lead byte E2 wants three bytes and 82 fits the range,
    // but 41 fails at k = 2. The result is {-1, 2}, so E2 82 become one replacement and 41 is
    // decoded on its own next.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    std::int32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        // Narrowing the second byte's range after E0, ED, F0 and F4 rejects overlong forms,
        // surrogates and values above U+10FFFF, as UTF-8 requires.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {-1, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A sequence cut off by the end of the input covers only the bytes that remain.
        if (i + k >= bytes.size()) return {-1, k};
        const unsigned char next = byte(i + k);
        const bool fits = k == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
        if (!fits) return {-1, k};
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return {code_point, length};
}

bool is_white_space(std::int32_t code_point) {
    // The sign test keeps the -1 of malformed bytes away from ICU, so such bytes are never white
    // space.
    return code_point >= 0 && u_isUWhiteSpace(code_point);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const Decoded step = decode_at(text, start);
        if (!is_white_space(step.code_point)) break;
        start += step.length;
    }
    // Trailing trimming is done by a separate forward scan, because UTF-8 is decoded here only
    // from a lead byte.
    return trim_trailing_white_space(text.substr(start));
}

std::string_view trim_trailing_white_space(std::string_view text) {
    std::size_t kept_end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Decoded step = decode_at(text, i);
        i += step.length;
        // kept_end marks the end of the last step that is not white space. For "a \t" it stays at
        // 1, so the result is "a".
        if (!is_white_space(step.code_point)) kept_end = i;
    }
    return text.substr(0, kept_end);
}

std::string_view take_first_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return text;
    std::string_view line = text.substr(0, end);
    // A "\r\n" line ending loses its "\r" as well. Text with no "\n" is returned whole, including
    // any trailing "\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool starts_with_number(std::string_view text) {
    if (text.empty()) return false;
    const Decoded step = decode_at(text, 0);
    // A malformed first sequence does not count as a number.
    if (step.code_point < 0) return false;
    const auto category = u_charType(step.code_point);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    // Valid input is copied once without decoding. The reserve leaves room for one extra
    // replacement character, and more replacements let the string grow.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + kReplacementCharacter.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded step = decode_at(bytes, i);
        if (step.code_point < 0) {
            out.append(kReplacementCharacter);
        } else {
            out.append(bytes.substr(i, step.length));
        }
        i += step.length;
    }
    return out;
}

}  // namespace vesk
