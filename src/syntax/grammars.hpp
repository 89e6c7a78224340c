#pragma once

#include <string_view>

#include <tree_sitter/api.h>

namespace vesk {

// The tree-sitter grammar for a language name ("javascript", "typescript", "python", "go",
// "rust", "html", "c", "cpp", "java"), or nullptr for a language without one.
const TSLanguage* grammar_for_language(std::string_view language);

}  // namespace vesk
