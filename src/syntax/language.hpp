#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <tree_sitter/api.h>

// The one table of the languages the daemon knows: which extensions name a language, which
// grammar parses it, which syntax nodes become symbols and which node kinds the compression
// levels look for. Adding a language means adding a row to this table and nothing else.
// Every name, extension and key is compared byte for byte (case-sensitive).

namespace vesk {

// How the name of a symbol node is found.
enum class SymbolName : std::uint8_t {
    Field,         // the text of the node's child in the rule's `name_field`
    StartTagName,  // an element: its first child is a "start_tag" whose second child is a "tag_name"
};

// A syntax node of `node_kind` becomes a symbol of the stored kind word `symbol_kind`
// ("function", "class", ...).
struct SymbolRule {
    std::string_view node_kind;
    std::string_view symbol_kind;
    SymbolName name_from = SymbolName::Field;
    std::string_view name_field = {};
};

// What the skeleton level keeps of a text.
enum class SkeletonForm : std::uint8_t {
    Definitions,      // the top-level nodes of the syntax tree, definitions cut at their body
    MarkdownOutline,  // the lines of a Markdown outline
};

// One row of the table. Lists are empty where the language lacks the feature.
struct Language {
    // The language name stored for a file.
    std::string_view name = {};
    // Path extensions whose files are stored under `name`.
    std::span<const std::string_view> extensions = {};
    // Keys besides `name` that select this row for compression.
    std::span<const std::string_view> compression_keys = {};
    // Names besides `name` that symbol extraction accepts.
    std::span<const std::string_view> symbol_names = {};
    // None: nothing of this language is parsed.
    const TSLanguage* (*grammar)() = nullptr;
    std::span<const SymbolRule> symbol_rules = {};
    // Nodes the compact level removes.
    std::span<const std::string_view> comment_kinds = {};
    // Top-level nodes the skeleton cuts at their body.
    std::span<const std::string_view> definition_kinds = {};
    // The kinds of the child that is a definition's body.
    std::span<const std::string_view> body_kinds = {};
    // What the skeleton writes in place of a cut body.
    std::string_view elided_body = " { ... }";
    SkeletonForm skeleton = SkeletonForm::Definitions;

    bool is_comment_kind(std::string_view kind) const;
    bool is_definition_kind(std::string_view kind) const;
    bool is_body_kind(std::string_view kind) const;
};

// Every row, in table order.
std::span<const Language> known_languages();

// The extension of a path's last component: the text after its last '.'. None when the
// component has no '.', when its only '.' leads (".bashrc"), or when it is "." or "..".
// A component ending in '.' has the empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

// The language name stored for a file, from its extension: "c", "rust", "typescript", ...
// or "unknown". The file is not opened.
std::string_view language_for_path(std::string_view path);

// The row a compression language key selects: a language name or one of the row's
// compression keys ("rs", "c++"). Null for any other key, the empty key included.
const Language* find_compression_language(std::string_view key);

// The row whose symbols a language name asks for: the row's name or one of its symbol names
// ("tsx", "htm"). Null for any other name.
const Language* find_symbol_language(std::string_view name);

}  // namespace vesk
