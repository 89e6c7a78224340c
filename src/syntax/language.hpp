#pragma once

#include <optional>
#include <string_view>

namespace vesk {

// The extension of a path's last component: the text after its last '.'. None when the
// component has no '.', when its only '.' leads (".bashrc"), or when it is "." or "..".
// A component ending in '.' has the empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

// The language name stored for a file, from its extension (case-sensitive): "c", "rust",
// "typescript", ... or "unknown". The file is not opened.
std::string_view language_for_path(std::string_view path);

}  // namespace vesk
