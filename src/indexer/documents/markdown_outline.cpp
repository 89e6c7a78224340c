/*
 * Turns Markdown headings written with leading '#' marks into outline symbols.
 * extract_markdown_headings splits the text into lines and keeps each one that starts with one to
 * six '#' followed by non-blank text. For each, find_summary looks at the next non-blank line, and
 * cut_summary shortens it to a hundred code points plus an ellipsis.
 */
#include "indexer/documents/markdown_outline.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <unicode/utf8.h>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

constexpr std::size_t kMaxHeadingLevel = 6;
constexpr std::size_t kSummaryCharacters = 100;
constexpr std::string_view kEllipsis = "\u2026";

// The first kSummaryCharacters characters of the text, with the ellipsis appended when it had more.
std::string cut_summary(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    std::size_t characters = 0;
    while (offset < length && characters < kSummaryCharacters) {
        // U8_FWD_1 steps over one UTF-8 sequence, so a multi-byte character counts once: a hundred
        // 'é' take 200 bytes.
        U8_FWD_1(bytes, offset, length);
        ++characters;
    }
    std::string summary(text.substr(0, static_cast<std::size_t>(offset)));
    // The ellipsis is added only when bytes remain, so a line of exactly 100 characters is kept
    // whole.
    if (offset < length) summary += kEllipsis;
    return summary;
}

std::optional<std::string> find_summary(const std::vector<std::string_view>& lines, std::size_t heading_index) {
    for (std::size_t i = heading_index + 1; i < lines.size(); ++i) {
        const std::string_view trimmed = trim_white_space(lines[i]);
        if (trimmed.empty()) continue;
        // A heading directly after a heading gets no summary, even when blank lines lie between
        // them.
        if (trimmed.starts_with('#')) return std::nullopt;
        return cut_summary(trimmed);
    }
    return std::nullopt;
}

}  // namespace

std::vector<Symbol> extract_markdown_headings(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    std::vector<Symbol> symbols;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // find_first_not_of gives npos for a line of only '#', and min turns that into the line's
        // length; such a line then has no heading text and is skipped. '## Intro' gives level 2.
        const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
        // No space is needed after the marks, so '#tag' counts as a heading.
        if (level == 0 || level > kMaxHeadingLevel) continue;
        const std::string_view heading = trim_white_space(line.substr(level));
        if (heading.empty()) continue;
        const auto number = static_cast<std::uint32_t>(i + 1);
        Symbol symbol;
        symbol.name = std::string(heading);
        symbol.signature = find_summary(lines, i);
        symbol.line = number;
        // Columns are 1-based from the first '#', so '## Intro' gets col 3 and end_col 8.
        symbol.col = static_cast<std::uint32_t>(level + 1);
        symbol.end_line = number;
        symbol.end_col = static_cast<std::uint32_t>(level + heading.size() + 1);
        symbol.is_exported = true;
        symbol.kind = SymbolKind::Module;
        symbols.push_back(std::move(symbol));
    }
    return symbols;
}

}  // namespace vesk
