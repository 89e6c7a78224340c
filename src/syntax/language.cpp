/*
 * Holds the table of known languages as constexpr arrays and answers lookups over it by a linear
 * scan in table order. A path's extension gives the stored name, a name or compression key picks a
 * row for compression, and a name or symbol name picks a row for symbol extraction. Each span in a
 * row views a static array defined here, so rows and the views returned from them stay valid for
 * the program's life. The first row that matches wins.
 */
#include "syntax/language.hpp"

#include <algorithm>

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

namespace {

// The comment and definition kinds are shared by every grammar: a kind that a grammar never
// produces costs nothing, and one list keeps the levels alike across languages.
constexpr std::string_view kCommentKinds[] = {"comment", "doc_comment", "line_comment", "block_comment"};

// The union of the definition node kinds across the parsed grammars; a row uses only the kinds its
// grammar produces.
constexpr std::string_view kDefinitionKinds[] = {
    "mod_item",          "impl_item",          "enum_item",           "trait_item",
    "struct_item",       "function_item",      "class_definition",    "class_declaration",
    "method_definition", "method_declaration", "function_definition", "function_expression",
    "function_declaration",
};

constexpr std::string_view kBlockBody[] = {"block"};
// Rust bodies also cover module, impl and trait declaration lists, struct field lists and enum
// variant lists, so those are cut as well.
constexpr std::string_view kRustBodies[] = {"block", "declaration_list", "field_declaration_list", "enum_variant_list"};
constexpr std::string_view kScriptBodies[] = {"statement_block", "class_body"};

// impl_item takes its name from the `type` field, so an impl block is stored as a "class" named
// after the type it implements.
constexpr SymbolRule kRustSymbols[] = {
    {.node_kind = "function_item", .symbol_kind = "function", .name_field = "name"},
    {.node_kind = "struct_item", .symbol_kind = "struct", .name_field = "name"},
    {.node_kind = "enum_item", .symbol_kind = "enum", .name_field = "name"},
    {.node_kind = "trait_item", .symbol_kind = "interface", .name_field = "name"},
    {.node_kind = "impl_item", .symbol_kind = "class", .name_field = "type"},
};

constexpr SymbolRule kJavaScriptSymbols[] = {
    {.node_kind = "function_declaration", .symbol_kind = "function", .name_field = "name"},
    {.node_kind = "class_declaration", .symbol_kind = "class", .name_field = "name"},
    {.node_kind = "method_definition", .symbol_kind = "method", .name_field = "name"},
};

constexpr SymbolRule kTypeScriptSymbols[] = {
    {.node_kind = "function_declaration", .symbol_kind = "function", .name_field = "name"},
    {.node_kind = "class_declaration", .symbol_kind = "class", .name_field = "name"},
    {.node_kind = "method_definition", .symbol_kind = "method", .name_field = "name"},
    {.node_kind = "interface_declaration", .symbol_kind = "interface", .name_field = "name"},
    {.node_kind = "type_alias_declaration", .symbol_kind = "type", .name_field = "name"},
};

constexpr SymbolRule kGoSymbols[] = {
    {.node_kind = "function_declaration", .symbol_kind = "function", .name_field = "name"},
    {.node_kind = "method_declaration", .symbol_kind = "method", .name_field = "name"},
    {.node_kind = "type_spec", .symbol_kind = "type", .name_field = "name"},
};

constexpr SymbolRule kPythonSymbols[] = {
    {.node_kind = "class_definition", .symbol_kind = "class", .name_field = "name"},
    {.node_kind = "function_definition", .symbol_kind = "function", .name_field = "name"},
};

// An element's name comes from its start tag through StartTagName, so name_field stays empty.
constexpr SymbolRule kHtmlSymbols[] = {
    {.node_kind = "element", .symbol_kind = "module", .name_from = SymbolName::StartTagName},
};

// Header files ("h", "hpp") are stored as C and C++ but are no compression keys; "c++" is a
// compression key without being an extension.
constexpr std::string_view kCExtensions[] = {"c", "h"};
constexpr std::string_view kRust[] = {"rs"};
constexpr std::string_view kTypeScript[] = {"ts", "tsx"};
// Used as TypeScript's symbol names, so "tsx" selects the TypeScript rules; "ts" is neither the
// row's name nor a symbol name, so find_symbol_language("ts") gives null.
constexpr std::string_view kTsx[] = {"tsx"};
constexpr std::string_view kJavaScript[] = {"js", "jsx"};
constexpr std::string_view kPython[] = {"py"};
constexpr std::string_view kGo[] = {"go"};
// "hpp" is a C++ extension while "h" is a C extension, so "x.h" is stored as "c" and "x.hpp" as
// "cpp".
constexpr std::string_view kCppExtensions[] = {"cc", "cpp", "cxx", "hpp"};
constexpr std::string_view kCppKeys[] = {"cc", "cxx", "c++"};
constexpr std::string_view kHtml[] = {"htm", "html"};
// Only "htm" is a compression and symbol key; "html" selects the row anyway because it is the
// row's name.
constexpr std::string_view kHtm[] = {"htm"};
constexpr std::string_view kJava[] = {"java"};
constexpr std::string_view kMarkdown[] = {"md"};
constexpr std::string_view kCsharp[] = {"cs"};
constexpr std::string_view kRuby[] = {"rb"};
constexpr std::string_view kBash[] = {"sh", "bash"};
constexpr std::string_view kPhp[] = {"php"};
constexpr std::string_view kSql[] = {"sql"};
constexpr std::string_view kCss[] = {"css", "scss", "less"};
constexpr std::string_view kYaml[] = {"yml", "yaml"};
constexpr std::string_view kXml[] = {"xml"};
constexpr std::string_view kJson[] = {"json"};
// Extensions are compared whole, so "jsonl" never matches the "json" row.
constexpr std::string_view kJsonLines[] = {"jsonl"};
constexpr std::string_view kPdf[] = {"pdf"};
constexpr std::string_view kWord[] = {"docx"};
constexpr std::string_view kSlides[] = {"pptx"};
constexpr std::string_view kSheets[] = {"xlsx"};
constexpr std::string_view kParquet[] = {"parquet"};

// A language that is only named: it has no grammar, so it is stored but never parsed.
constexpr Language named(std::string_view name, std::span<const std::string_view> extensions) {
    // Every other field keeps its default, so no grammar, no symbol rules and empty kind lists,
    // and each is_*_kind test gives false.
    return Language{.name = name, .extensions = extensions};
}

// Rows without compression_keys or symbol_names, such as c, go, cpp and java, are selected only by
// their exact name. A row is returned even when it has no symbol rules.
constexpr Language kLanguages[] = {
    {.name = "c",
     .extensions = kCExtensions,
     .grammar = tree_sitter_c,
     .comment_kinds = kCommentKinds,
     .definition_kinds = kDefinitionKinds,
     .body_kinds = kBlockBody},
    {.name = "rust",
     .extensions = kRust,
     .compression_keys = kRust,
     .grammar = tree_sitter_rust,
     .symbol_rules = kRustSymbols,
     .comment_kinds = kCommentKinds,
     .definition_kinds = kDefinitionKinds,
     .body_kinds = kRustBodies},
    // "tsx" is parsed in the TypeScript dialect: it is the only TypeScript grammar we carry.
    {.name = "typescript",
     .extensions = kTypeScript,
     .compression_keys = kTypeScript,
     .symbol_names = kTsx,
     .grammar = tree_sitter_typescript,
     .symbol_rules = kTypeScriptSymbols,
     .comment_kinds = kCommentKinds,
     .definition_kinds = kDefinitionKinds,
     .body_kinds = kScriptBodies},
    {.name = "javascript",
     .extensions = kJavaScript,
     .compression_keys = kJavaScript,
     .symbol_names = kJavaScript,
     .grammar = tree_sitter_javascript,
     .symbol_rules = kJavaScriptSymbols,
     .comment_kinds = kCommentKinds,
     .definition_kinds = kDefinitionKinds,
     .body_kinds = kScriptBodies},
    {.name = "python",
     .extensions = kPython,
     .compression_keys = kPython,
     .grammar = tree_sitter_python,
     .symbol_rules = kPythonSymbols,
     .comment_kinds = kCommentKinds,
     .definition_kinds = kDefinitionKinds,
     .body_kinds = kBlockBody,
     .elided_body = " ..."},
    {.name = "go",
     .extensions = kGo,
     .grammar = tree_sitter_go,
     .symbol_rules = kGoSymbols,
     .comment_kinds = kCommentKinds,
     .definition_kinds = kDefinitionKinds,
     .body_kinds = kBlockBody},
    {.name = "cpp",
     .extensions = kCppExtensions,
     .compression_keys = kCppKeys,
     .grammar = tree_sitter_cpp,
     .comment_kinds = kCommentKinds,
     .definition_kinds = kDefinitionKinds,
     .body_kinds = kBlockBody},
    {.name = "html",
     .extensions = kHtml,
     .compression_keys = kHtm,
     .symbol_names = kHtm,
     .grammar = tree_sitter_html,
     .symbol_rules = kHtmlSymbols,
     .comment_kinds = kCommentKinds,
     .definition_kinds = kDefinitionKinds,
     .body_kinds = kBlockBody},
    {.name = "java",
     .extensions = kJava,
     .grammar = tree_sitter_java,
     .comment_kinds = kCommentKinds,
     .definition_kinds = kDefinitionKinds,
     .body_kinds = kBlockBody},
    {.name = "markdown",
     .extensions = kMarkdown,
     .compression_keys = kMarkdown,
     .skeleton = SkeletonForm::MarkdownOutline},
    named("csharp", kCsharp),
    named("ruby", kRuby),
    named("bash", kBash),
    named("php", kPhp),
    named("sql", kSql),
    named("css", kCss),
    named("yaml", kYaml),
    named("xml", kXml),
    named("json", kJson),
    named("jsonl", kJsonLines),
    named("pdf", kPdf),
    named("docx", kWord),
    named("pptx", kSlides),
    named("xlsx", kSheets),
    named("parquet", kParquet),
};

// Exact, case-sensitive comparison by a linear scan; an empty list never contains anything.
bool contains(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Trailing slashes are stripped but one character is always kept, so "src/a.rs/" gives "a.rs" and
// "/" gives the empty component after its only slash.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool Language::is_comment_kind(std::string_view kind) const { return contains(comment_kinds, kind); }

bool Language::is_definition_kind(std::string_view kind) const { return contains(definition_kinds, kind); }

bool Language::is_body_kind(std::string_view kind) const { return contains(body_kinds, kind); }

std::span<const Language> known_languages() { return kLanguages; }

// For example, "a/b.tar.gz" gives "gz", ".bashrc" gives none because its dot leads, and "notes."
// gives the empty extension, which no row lists.
std::optional<std::string_view> path_extension(std::string_view path) {
    const std::string_view name = last_component(path);
    if (name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Both a missing extension and an extension no row lists give "unknown". Rows are tried in order,
// and no extension appears in two rows.
std::string_view language_for_path(std::string_view path) {
    const auto extension = path_extension(path);
    if (!extension) return "unknown";
    for (const Language& language : kLanguages) {
        if (contains(language.extensions, *extension)) return language.name;
    }
    return "unknown";
}

// The name is tried before the keys within each row, so "cpp" and "c++" both reach the C++ row,
// while "h" or "hpp" gives null.
const Language* find_compression_language(std::string_view key) {
    for (const Language& language : kLanguages) {
        if (language.name == key || contains(language.compression_keys, key)) return &language;
    }
    return nullptr;
}

// "htm" reaches the HTML row and "jsx" the JavaScript row; a name matching no row gives null.
const Language* find_symbol_language(std::string_view name) {
    for (const Language& language : kLanguages) {
        if (language.name == name || contains(language.symbol_names, name)) return &language;
    }
    return nullptr;
}

}  // namespace vesk
