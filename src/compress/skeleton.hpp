#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The skeleton of source code: the top-level nodes of its syntax tree, definitions cut at their
// body (" { ... }", or " ..." for Python), other nodes whole, comments dropped. Without a grammar
// or a tree it is the first line of the content.
std::string build_code_skeleton(std::string_view content, std::string_view language_key);

// The outline of a Markdown text: headings, list items, quotes, rules, numbered lines and fenced
// code blocks, with blank runs collapsed.
std::string build_markdown_outline(std::string_view content);

}  // namespace vesk
