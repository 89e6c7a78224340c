#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The outline of a Markdown text: headings, list items, quotes, rules, numbered lines and fenced
// code blocks, with blank runs collapsed.
std::string build_markdown_outline(std::string_view content);

}  // namespace vesk
