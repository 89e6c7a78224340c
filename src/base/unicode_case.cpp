#include "base/unicode_case.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vesk {

namespace {

// ICU counts string lengths in 32-bit integers; longer texts are lowered piece by piece.
constexpr std::size_t kMaxPieceBytes = std::size_t{1} << 30;

void append_lowered(std::string_view piece, std::string& out) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
    unicode.toLower(icu::Locale::getRoot());
    unicode.toUTF8String(out);
}

}  // namespace

bool is_upper_case(char32_t c) {
    if (c >= U'A' && c <= U'Z') return true;
    if (c < 0xC0) return false;
    return u_isUUppercase(static_cast<UChar32>(c)) != 0;
}

std::string to_lower_case(std::string_view text) {
    // ASCII text lowers letter by letter; the search lowers every symbol name on every query.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lowered(text);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lowered;
    }
    std::string lowered;
    while (text.size() > kMaxPieceBytes) {
        std::size_t cut = kMaxPieceBytes;
        while (cut > kMaxPieceBytes - 4 && U8_IS_TRAIL(static_cast<uint8_t>(text[cut]))) --cut;
        append_lowered(text.substr(0, cut), lowered);
        text.remove_prefix(cut);
    }
    append_lowered(text, lowered);
    return lowered;
}

}  // namespace vesk
