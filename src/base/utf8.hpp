#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// True iff every byte is below 0x80. Looks at eight bytes at a time.
bool is_ascii(std::string_view bytes);

// True iff the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Splits text into lines: a line ends at a line feed, a carriage return directly before it is
// dropped, and a final line feed does not start an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The first line of the text without its line ending; empty for empty text.
std::string_view take_first_line(std::string_view text);

// Describes the first malformed sequence the way a UTF-8 decoder reports it:
// "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from index {i}".
// REQUIRES: !is_valid_utf8(bytes).
std::string describe_utf8_error(std::string_view bytes);

// The bytes as well-formed UTF-8: each maximal malformed subsequence (the longest prefix that
// could still have begun a well-formed sequence, at least one byte) becomes one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace vesk
