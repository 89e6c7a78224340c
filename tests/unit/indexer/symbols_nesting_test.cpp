#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "indexer/code_symbols.hpp"
#include "support/case_names.hpp"
#include "support/hostile_documents.hpp"

namespace vesk {
namespace {

constexpr int kDepth = 100000;

std::string repeat(std::string_view piece, int count) {
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// A file nested far deeper than any call stack could follow node by node, and the one symbol
// that lies after the nesting.
struct DeepCase {
    std::string_view name;
    std::string_view language;
    std::string source;
    std::string_view symbol_after;
    std::uint32_t line_after;
};

void PrintTo(const DeepCase& deep, std::ostream* out) { *out << deep.name; }

class DeepNesting : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepNesting, IsWalkedWithoutCrashing) {
    const DeepCase& deep = GetParam();
    SyntaxParser parser;
    auto symbols = parse_code(parser, deep.source, deep.language);
    ASSERT_TRUE(symbols) << symbols.error().message();
    ASSERT_FALSE(symbols->empty());
    EXPECT_EQ(symbols->back().name, deep.symbol_after);
    EXPECT_EQ(symbols->back().line, deep.line_after);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, DeepNesting,
    ::testing::Values(
        DeepCase{"JavaScriptBlocks", "javascript", repeat("{", kDepth) + repeat("}", kDepth) + "\nfunction after() {}\n",
                 "after", 2},
        DeepCase{"PythonParentheses", "python",
                 "x = " + repeat("(", kDepth) + repeat(")", kDepth) + "\ndef after():\n    pass\n", "after", 2},
        DeepCase{"RustArrays", "rust", "fn main() { let x = " + repeat("[", kDepth) + repeat("]", kDepth) + "; }\nfn after() {}\n",
                 "after", 2},
        DeepCase{"GoBlocks", "go", "package p\nfunc f() {" + repeat("{", kDepth) + repeat("}", kDepth) + "}\nfunc after() {}\n",
                 "after", 3}),
    testing::NamedCase());

// Every level a symbol: the scope and the export decision travel the whole way down.
TEST(DeepNesting, NestedFunctionsKeepScopeAndExport) {
    std::string source = "export function f0() {\n";
    for (int i = 1; i < kDepth; ++i) source += fmt::format("function f{}() {{\n", i);
    source += repeat("}\n", kDepth);

    SyntaxParser parser;
    auto symbols = parse_code(parser, source, "typescript");
    ASSERT_TRUE(symbols) << symbols.error().message();
    ASSERT_EQ(symbols->size(), static_cast<std::size_t>(kDepth));
    EXPECT_FALSE((*symbols)[0].scope.has_value());
    for (std::size_t i = 1; i < symbols->size(); ++i) {
        const Symbol& symbol = (*symbols)[i];
        ASSERT_EQ(symbol.name, fmt::format("f{}", i));
        ASSERT_EQ(symbol.scope, fmt::format("f{}", i - 1));
        ASSERT_EQ(symbol.line, i + 1);
        ASSERT_TRUE(symbol.is_exported) << symbol.name;
    }
}

// The HTML grammar's own scanner slows down with depth, so HTML nests less deeply here.
TEST(DeepNesting, NestedHtmlElementsKeepScope) {
    constexpr int kHtmlDepth = 5000;
    SyntaxParser parser;
    auto symbols = parse_code(parser, repeat("<div>\n", kHtmlDepth) + repeat("</div>\n", kHtmlDepth), "html");
    ASSERT_TRUE(symbols) << symbols.error().message();
    ASSERT_EQ(symbols->size(), static_cast<std::size_t>(kHtmlDepth));
    EXPECT_EQ(symbols->back().scope, "div");
    EXPECT_EQ(symbols->back().line, static_cast<std::uint32_t>(kHtmlDepth));
}

// On one line every element's first line is the rest of the file: stored whole, the signatures of
// this file would come to 2,000 times its size.
TEST(DeepNesting, OneLineOfNestedHtmlKeepsEverySignatureShort) {
    constexpr std::size_t kHtmlDepth = 2000;
    const std::string html = testing::nested_html_line(kHtmlDepth);
    SyntaxParser parser;
    auto symbols = parse_code(parser, html, "html");
    ASSERT_TRUE(symbols) << symbols.error().message();
    ASSERT_EQ(symbols->size(), kHtmlDepth);
    for (const Symbol& symbol : *symbols) {
        ASSERT_TRUE(symbol.signature);
        ASSERT_LE(symbol.signature->size(), 200u + std::string_view("\u2026").size());
    }
    EXPECT_EQ(symbols->front().signature, repeat("<div>", 40) + "\u2026");
}

}  // namespace
}  // namespace vesk
