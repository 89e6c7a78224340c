#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small files that blow up when read: the big inputs of the resource tests, made compactly.

namespace vesk::testing {

// One line of HTML: `depth` div elements, each inside the one before, around one word, then a
// line feed. Every element's first line is the rest of the file.
std::string nested_html_line(std::size_t depth);

// Runs of words ("alpha alpha ...") of a mebibyte each or less, coming to at least `bytes` bytes:
// the text of Office parts made to pass a text limit.
std::vector<std::string> text_runs(std::size_t bytes);

// Page content of at least `bytes` bytes that shows text throughout ("BT (...) Tj ET" lines).
std::string text_showing_content(std::size_t bytes);

// A PDF of `pages` pages whose /Contents all name one FlateDecode stream holding `content`: the
// file stays small however much `pages` times the content comes to.
std::string shared_stream_pdf(std::size_t pages, std::string_view content);

// A zlib stream that inflates to `bytes` zero bytes, `bytes` a multiple of a mebibyte: one
// mebibyte of zeros deflated again and again with a full flush after each gives the same bytes
// every time, so a stream of gigabytes is made by repeating those, without deflating gigabytes.
std::string zeros_flate_stream(std::uint64_t bytes);

// A one-page PDF of some tens of kilobytes (for 16 GiB) whose content stream is Flate inside Flate
// (/Filter [/FlateDecode /FlateDecode]) and decodes to `bytes` zero bytes, `bytes` as for
// zeros_flate_stream.
std::string flate_in_flate_pdf(std::uint64_t bytes);

// A one-page PDF of a few kilobytes whose content stream is three layers of FlateDecode: the
// innermost, of about `bytes` bytes, holds nothing but empty blocks, so the content decodes to
// no bytes at all however long the layers above it run.
std::string empty_blocks_pdf(std::uint64_t bytes);

}  // namespace vesk::testing
