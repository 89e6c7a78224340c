/*
 * Splits UTF-8 text into runs of letters and digits, judged by ICU's Unicode properties, with
 * ASCII bytes judged without a library call. The splitter decodes one character at a time, asks
 * is_unicode_alphanumeric whether it joins the current run, and returns views into the caller's
 * text, which must outlive them.
 */
#include "base/text_pieces.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vesk {

bool is_unicode_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto code_point = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(code_point);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::vector<std::string_view> split_alphanumeric_runs(std::string_view text, bool underscore_joins) {
    std::vector<std::string_view> runs;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t run_start = 0;
    std::int64_t offset = 0;
    while (offset < length) {
        const std::int64_t at = offset;
        UChar32 c = 0;
        if (bytes[at] < 0x80) {
            c = bytes[at];
            ++offset;
        } else {
            // ICU's cursor is 32-bit; a character never spans more than four bytes.
            const auto window = static_cast<std::int32_t>(std::min<std::int64_t>(length - at, 4));
            std::int32_t step = 0;
            // On a malformed sequence U8_NEXT yields a negative c and still advances step by at
            // least one byte, so the loop always moves on.
            U8_NEXT(bytes + at, step, window, c);
            offset += step;
        }
        const bool joins = c >= 0 && ((underscore_joins && c == '_') || is_unicode_alphanumeric(static_cast<char32_t>(c)));
        if (joins) continue;
        // A separator at `at` closes the run [run_start, at): for "ab-c" the '-' closes "ab", and
        // the check after the loop adds "c".
        if (at > run_start) runs.push_back(text.substr(static_cast<std::size_t>(run_start), static_cast<std::size_t>(at - run_start)));
        run_start = offset;
    }
    if (length > run_start) runs.push_back(text.substr(static_cast<std::size_t>(run_start)));
    return runs;
}

}  // namespace vesk
