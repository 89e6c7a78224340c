/*
 * Makes a signature excerpt by trimming white space, then stepping over at most 200 UTF-8
 * characters and cutting there.
 */
#include "indexer/excerpt.hpp"

#include <unicode/utf8.h>

#include "base/unicode.hpp"

namespace vesk {

namespace {

constexpr std::size_t kExcerptCharacters = 200;

}  // namespace

std::optional<std::string> make_excerpt(std::string_view text) {
    // Only an empty input gives none: text of white space alone trims to an empty excerpt.
    if (text.empty()) return std::nullopt;
    const std::string_view trimmed = trim_white_space(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(trimmed.data());
    const auto length = static_cast<int32_t>(trimmed.size());
    int32_t offset = 0;
    std::size_t characters = 0;
    while (offset < length && characters < kExcerptCharacters) {
        // Moves offset past one whole code point, so the cut never splits a multi-byte character.
        U8_FWD_1(bytes, offset, length);
        ++characters;
    }
    std::string excerpt(trimmed.substr(0, static_cast<std::size_t>(offset)));
    // Appended only when bytes remain, so a text of exactly 200 characters gets no "...".
    if (offset < length) excerpt += "...";
    return excerpt;
}

}  // namespace vesk
