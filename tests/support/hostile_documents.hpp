#pragma once

#include <cstddef>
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

}  // namespace vesk::testing
