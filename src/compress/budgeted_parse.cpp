#include "compress/budgeted_parse.hpp"

#include <cstdint>

namespace vesk {
namespace {

// A parse may take this long, plus this much per byte of content, before it is given up. Source
// parses in about a microsecond per byte on a busy machine, so no ordinary file comes near; but the
// HTML grammar's scanner restores its whole stack of open elements before every token, which makes
// a deeply nested file quadratic: one megabyte of nested elements on one line took over a minute.
constexpr std::uint64_t kParseMicrosBase = 1'000'000;
constexpr std::uint64_t kParseMicrosPerByte = 4;

}  // namespace

std::optional<SyntaxTree> parse_for_compression(std::string_view content, const Language& language) {
    std::optional<SyntaxParser> parser = parser_for_language(language);
    if (!parser) return std::nullopt;
    parser->set_timeout_micros(kParseMicrosBase + kParseMicrosPerByte * content.size());
    return parser->parse(content);
}

}  // namespace vesk
