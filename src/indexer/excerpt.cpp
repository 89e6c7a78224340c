#include "indexer/excerpt.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vesk {

namespace {

constexpr std::size_t kExcerptCharacters = 200;

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::optional<std::string> make_excerpt(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string_view trimmed = trim_unicode_whitespace(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(trimmed.data());
    const auto length = static_cast<int32_t>(trimmed.size());
    int32_t offset = 0;
    std::size_t characters = 0;
    while (offset < length && characters < kExcerptCharacters) {
        U8_FWD_1(bytes, offset, length);
        ++characters;
    }
    std::string excerpt(trimmed.substr(0, static_cast<std::size_t>(offset)));
    if (offset < length) excerpt += "...";
    return excerpt;
}

}  // namespace vesk
