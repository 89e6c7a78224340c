/*
 * Tests the language table: which language a path's extension names, which rows the compression
 * and symbol-extraction lookups pick for a key, and that no key or name belongs to two rows. It
 * also checks that each grammar loads and names the node kinds and fields its symbol rules use.
 * The last tests check that `SyntaxParser` gives a tree only once a grammar is set, that a grammar
 * can be swapped, and that trees outlive the swap and can be moved.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/language.hpp"
#include "syntax/syntax_parser.hpp"

namespace vesk {
namespace {

// Matching is case-sensitive and uses only the last extension of the final path component. A name
// that is only a leading dot plus letters has none, and so does a name ending in a dot. `x..md`
// still ends in `md`.
TEST(LanguageForPathTest, NamesTheLanguageByTheLastExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"src/main.rs", "rust"},     {"x.h", "c"},           {"a/b.c", "c"},
        {"x.tsx", "typescript"},     {"x.ts", "typescript"}, {"x.jsx", "javascript"},
        {"x.jsonl", "jsonl"},        {"x.json", "json"},     {"s.scss", "css"},
        {"k.hpp", "cpp"},            {"k.cxx", "cpp"},       {"r.rb", "ruby"},
        {"run.bash", "bash"},        {"p.yml", "yaml"},      {"t.htm", "html"},
        {"d.parquet", "parquet"},    {"d.docx", "docx"},     {"q.sql", "sql"},
        {"README.MD", "unknown"},    {"x.C", "unknown"},     {"x.Json", "unknown"},
        {"Makefile", "unknown"},     {"archive.tar.gz", "unknown"},
        {".bashrc", "unknown"},      {"dir.md/Makefile", "unknown"},
        {"dir/.md", "unknown"},      {"trailing.", "unknown"},
        {"..", "unknown"},           {"x..md", "markdown"},  {".hidden.py", "python"},
    };
    for (const auto& [path, language] : cases) EXPECT_EQ(language_for_path(path), language) << path;
}

TEST(PathExtensionTest, FollowsTheDotRules) {
    EXPECT_EQ(path_extension("a/b.txt"), "txt");
    EXPECT_EQ(path_extension("a.tar.gz"), "gz");
    // An empty string means the name ends in a dot. `std::nullopt` means the name has no extension
    // at all, as for `.bashrc`, `..` and names with no dot. The tests keep the two apart.
    EXPECT_EQ(path_extension("ends."), "");
    EXPECT_EQ(path_extension("..."), "");
    EXPECT_EQ(path_extension(".bashrc"), std::nullopt);
    EXPECT_EQ(path_extension(".."), std::nullopt);
    EXPECT_EQ(path_extension("noext"), std::nullopt);
    EXPECT_EQ(path_extension("a.b/noext"), std::nullopt);
}

// Turns a lookup that found no row into `std::nullopt`, so found and missing rows compare in one
// `EXPECT_EQ`.
std::optional<std::string_view> name_of(const Language* language) {
    if (language == nullptr) return std::nullopt;
    return language->name;
}

// Header extensions are stored as C and C++ but select no grammar when passed as a key.
TEST(LanguageKeyTest, CompressionKeysSelectTheirRow) {
    // Compression keys take both short and full names, case-sensitively. `ts`, `rs` and `py` work
    // here but not as symbol names.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"c", "c"},           {"rs", "rust"},      {"rust", "rust"},       {"ts", "typescript"},
        {"tsx", "typescript"}, {"typescript", "typescript"},              {"js", "javascript"},
        {"jsx", "javascript"}, {"javascript", "javascript"},              {"py", "python"},
        {"python", "python"}, {"go", "go"},        {"cc", "cpp"},          {"cpp", "cpp"},
        {"cxx", "cpp"},       {"c++", "cpp"},      {"htm", "html"},        {"html", "html"},
        {"java", "java"},     {"md", "markdown"},  {"markdown", "markdown"},
        {"h", std::nullopt},  {"hpp", std::nullopt}, {"", std::nullopt},   {"Rust", std::nullopt},
        {"RS", std::nullopt}, {"unknown", std::nullopt}, {"text", std::nullopt},
    };
    for (const auto& [key, name] : cases) EXPECT_EQ(name_of(find_compression_language(key)), name) << key;
}

TEST(LanguageKeyTest, SymbolExtractionAcceptsNamesAndShortNames) {
    // Symbol names accept full names and only some short ones (`js`, `jsx`, `tsx`, `htm`).
    // Anything else, in any case, finds no row.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"javascript", "javascript"}, {"js", "javascript"}, {"jsx", "javascript"},
        {"typescript", "typescript"}, {"tsx", "typescript"}, {"go", "go"},
        {"rust", "rust"},             {"python", "python"},  {"html", "html"},
        {"htm", "html"},              {"c", "c"},            {"java", "java"},
        {"ts", std::nullopt},         {"rs", std::nullopt},  {"py", std::nullopt},
        {"JavaScript", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [name, row] : cases) EXPECT_EQ(name_of(find_symbol_language(name)), row) << name;
}

// Two rows claiming one key would make every lookup depend on the order of the rows.
TEST(LanguageTableTest, EveryNameAndKeyBelongsToOneRow) {
    // Each map records which row first claimed a key. The language's own name is claimed in both
    // the compression and the symbol namespaces, alongside that row's other keys.
    std::map<std::string_view, std::string_view> extension_owner;
    std::map<std::string_view, std::string_view> key_owner;
    std::map<std::string_view, std::string_view> symbol_owner;
    const auto claim = [](std::map<std::string_view, std::string_view>& owners, std::string_view key,
                          std::string_view row) {
        EXPECT_FALSE(key.empty()) << row;
        // `emplace` keeps the first owner. A repeat claim passes only when it comes from the same
        // row, as when a row lists its own name again.
        const auto [at, fresh] = owners.emplace(key, row);
        EXPECT_TRUE(fresh || at->second == row) << key << " in " << at->second << " and " << row;
    };
    for (const Language& language : known_languages()) {
        claim(key_owner, language.name, language.name);
        claim(symbol_owner, language.name, language.name);
        for (std::string_view extension : language.extensions) claim(extension_owner, extension, language.name);
        for (std::string_view key : language.compression_keys) claim(key_owner, key, language.name);
        for (std::string_view name : language.symbol_names) claim(symbol_owner, name, language.name);
    }
}

// A grammar built for another runtime version, a misspelt node kind or a missing field would
// silently produce no symbols for a whole language.
TEST(LanguageTableTest, GrammarsLoadAndSymbolRulesNameRealNodes) {
    for (const Language& language : known_languages()) {
        // A row without a grammar must carry no symbol rules or symbol names either.
        if (language.grammar == nullptr) {
            EXPECT_TRUE(language.symbol_rules.empty()) << language.name;
            EXPECT_TRUE(language.symbol_names.empty()) << language.name;
            continue;
        }
        EXPECT_TRUE(parser_for_language(language).has_value()) << language.name;
        EXPECT_FALSE(language.comment_kinds.empty()) << language.name;
        EXPECT_FALSE(language.body_kinds.empty()) << language.name;
        const TSLanguage* grammar = language.grammar();
        for (const SymbolRule& rule : language.symbol_rules) {
            const auto kind = rule.node_kind;
            // With its last argument `true`, the lookup looks only for named node kinds. A result
            // of 0 means the grammar has no such kind.
            EXPECT_NE(ts_language_symbol_for_name(grammar, kind.data(), static_cast<std::uint32_t>(kind.size()), true), 0)
                << language.name << " " << kind;
            // Only rules that take the name from a field need that field to exist in the grammar.
            if (rule.name_from != SymbolName::Field) continue;
            const auto field = rule.name_field;
            EXPECT_NE(ts_language_field_id_for_name(grammar, field.data(), static_cast<std::uint32_t>(field.size())), 0)
                << language.name << " " << kind << " " << field;
        }
    }
}

TEST(SyntaxParserTest, ParsesOnlyWithAGrammar) {
    SyntaxParser parser;
    // With no grammar set, parsing gives no tree rather than failing outright.
    EXPECT_FALSE(parser.parse("fn a() {}").has_value());

    const Language* rust = find_compression_language("rust");
    const Language* python = find_compression_language("python");
    ASSERT_TRUE(rust != nullptr && python != nullptr);
    ASSERT_TRUE(parser.set_grammar(rust->grammar()));
    const std::optional<SyntaxTree> first = parser.parse("fn a() {}");
    ASSERT_TRUE(first.has_value());
    EXPECT_STREQ(ts_node_type(first->root()), "source_file");

    ASSERT_TRUE(parser.set_grammar(python->grammar()));
    std::optional<SyntaxTree> second = parser.parse("def b():\n    pass\n");
    ASSERT_TRUE(second.has_value());
    // Moving a tree keeps its root usable. The earlier Rust tree is also unaffected by the parser
    // now using the Python grammar.
    const SyntaxTree moved = std::move(*second);
    EXPECT_STREQ(ts_node_type(moved.root()), "module");
    EXPECT_STREQ(ts_node_type(first->root()), "source_file");
}

TEST(SyntaxParserTest, NoParserForALanguageWithoutGrammar) {
    const Language* markdown = find_compression_language("markdown");
    ASSERT_NE(markdown, nullptr);
    // Markdown has a compression row but no grammar, so no parser can be made for it.
    EXPECT_FALSE(parser_for_language(*markdown).has_value());
}

}  // namespace
}  // namespace vesk
