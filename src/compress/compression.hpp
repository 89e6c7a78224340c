#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// How far compress_content shortens a text. Any value other than Full or Compact acts as Skeleton.
enum class CompressionLevel : std::uint8_t {
    Full = 0,      // the text unchanged
    Compact = 1,   // comments removed, runs of blank lines collapsed
    Skeleton = 2,  // top-level definitions cut to their signatures; Markdown cut to its outline
};

// The level an integer argument asks for: 1 is Compact, 2 is Skeleton, every other value is Full.
CompressionLevel to_compression_level(std::int64_t value);

// Shortens the content of one file for an agent. The language key is a language name as stored
// in the index ("rust", "markdown") or a file extension without its dot ("rs", "md"), compared
// byte for byte. Where no syntax tree can be had the level falls back to a plainer treatment
// (Compact: blank runs collapsed only; Skeleton: the first line). "markdown" and "md" get an
// outline as their skeleton. Never fails; keeps no state; the content is parsed at most once.
// Compact output is always valid UTF-8; the other levels keep it valid whenever the content is.
std::string compress_content(std::string_view content, std::string_view language_key, CompressionLevel level);

// Every run of empty or white-space-only lines becomes one empty line; other lines stay as they
// are, line endings become line feeds and trailing white space of the whole text goes.
std::string collapse_blank_lines(std::string_view text);

}  // namespace vesk
