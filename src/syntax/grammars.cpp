/*
 * Maps a language name to its tree-sitter grammar by comparing it in turn against nine fixed names
 * and calling the matching grammar's C entry point. Any other name, including "unknown" and the
 * empty string, gives nullptr. The extern "C" declarations bind to the grammar libraries'
 * unmangled entry points.
 */
#include "syntax/grammars.hpp"

extern "C" {
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_html();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_java();
}

namespace vesk {

const TSLanguage* grammar_for_language(std::string_view language) {
    if (language == "javascript") return tree_sitter_javascript();
    if (language == "typescript") return tree_sitter_typescript();
    if (language == "python") return tree_sitter_python();
    if (language == "go") return tree_sitter_go();
    if (language == "rust") return tree_sitter_rust();
    if (language == "html") return tree_sitter_html();
    if (language == "c") return tree_sitter_c();
    if (language == "cpp") return tree_sitter_cpp();
    if (language == "java") return tree_sitter_java();
    return nullptr;
}

}  // namespace vesk
