#include "base/unicode.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8.hpp"

namespace vesk {

namespace {

// One decoded character: `c` is negative for a malformed sequence; `next` is the byte after it.
struct Decoded {
    UChar32 c;
    std::size_t next;
};

// Decodes the character starting at byte `at`. Decoding looks at one character's worth of
// bytes, so texts of any length work.
Decoded decode_at(std::string_view text, std::size_t at) {
    const std::string_view window = text.substr(at, U8_MAX_LENGTH);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(window.data());
    std::int32_t length = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, length, static_cast<std::int32_t>(window.size()), c);
    return {c, at + static_cast<std::size_t>(length)};
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_number_category(UChar32 c) {
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// True iff a White_Space character starts at byte `at`; `next` is then the byte after it.
bool white_space_at(std::string_view text, std::size_t at, std::size_t& next) {
    const Decoded decoded = decode_at(text, at);
    next = decoded.next;
    return decoded.c >= 0 && u_isUWhiteSpace(decoded.c);
}

// ICU counts string lengths in 32-bit integers; longer texts are lowered piece by piece.
constexpr std::size_t kMaxPieceBytes = std::size_t{1} << 30;

void append_lowered(std::string_view piece, std::string& out) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
    unicode.toLower(icu::Locale::getRoot());
    unicode.toUTF8String(out);
}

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

bool is_unicode_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto code_point = static_cast<UChar32>(c);
    return u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC) || is_number_category(code_point);
}

std::vector<std::string_view> split_alphanumeric_runs(std::string_view text, bool underscore_joins) {
    std::vector<std::string_view> runs;
    std::size_t run_start = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t at = offset;
        const auto byte = static_cast<unsigned char>(text[at]);
        bool joins = false;
        if (byte < 0x80) {
            // Documents are mostly ASCII: their bytes are judged here without a call.
            ++offset;
            joins = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                    (underscore_joins && byte == '_');
        } else {
            const Decoded decoded = decode_at(text, at);
            offset = decoded.next;
            joins = decoded.c >= 0 && is_unicode_alphanumeric(static_cast<char32_t>(decoded.c));
        }
        if (joins) continue;
        if (at > run_start) runs.push_back(text.substr(run_start, at - run_start));
        run_start = offset;
    }
    if (text.size() > run_start) runs.push_back(text.substr(run_start));
    return runs;
}

bool starts_with_number(std::string_view text) {
    if (text.empty()) return false;
    const Decoded decoded = decode_at(text, 0);
    return decoded.c >= 0 && is_number_category(decoded.c);
}

bool is_upper_case(char32_t c) {
    if (c >= U'A' && c <= U'Z') return true;
    if (c < 0xC0) return false;
    return u_isUUppercase(static_cast<UChar32>(c)) != 0;
}

std::string to_lower_case(std::string_view text) {
    // ASCII text lowers letter by letter; the search lowers every symbol name on every query.
    if (is_ascii(text)) {
        std::string lowered(text);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lowered;
    }
    std::string lowered;
    while (text.size() > kMaxPieceBytes) {
        std::size_t cut = kMaxPieceBytes;
        while (cut > kMaxPieceBytes - 4 && is_continuation_byte(text[cut])) --cut;
        append_lowered(text.substr(0, cut), lowered);
        text.remove_prefix(cut);
    }
    append_lowered(text, lowered);
    return lowered;
}

}  // namespace vesk
