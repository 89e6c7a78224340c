/*
 * Tests the mapping from a path to a language name and the extension rule beneath it. Only the
 * text after the last dot of the last component counts, matching is case-sensitive, and a name
 * whose only dot is its first character has no extension.
 */
#include <gtest/gtest.h>

#include "syntax/language.hpp"

namespace vesk {
namespace {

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
    // A failing case prints its path. archive.tar.gz shows that gz alone decides, and x..md shows
    // that an empty part before the extension still yields markdown.
    for (const auto& [path, language] : cases) EXPECT_EQ(language_for_path(path), language) << path;
}

TEST(PathExtensionTest, FollowsTheDotRules) {
    EXPECT_EQ(path_extension("a/b.txt"), "txt");
    EXPECT_EQ(path_extension("a.tar.gz"), "gz");
    // A trailing dot gives an empty string, which is distinct from nullopt, the result when there
    // is no extension at all.
    EXPECT_EQ(path_extension("ends."), "");
    EXPECT_EQ(path_extension("..."), "");
    EXPECT_EQ(path_extension(".bashrc"), std::nullopt);
    EXPECT_EQ(path_extension(".."), std::nullopt);
    EXPECT_EQ(path_extension("noext"), std::nullopt);
    EXPECT_EQ(path_extension("a.b/noext"), std::nullopt);
}

}  // namespace
}  // namespace vesk
