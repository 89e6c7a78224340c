#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "indexer/code_symbols.hpp"
#include "support/case_names.hpp"
#include "syntax/language.hpp"

namespace vesk {
namespace {

// "kind name @line:col in scope exported «signature»", the scope and flag only when they apply.
std::string describe(const Symbol& symbol) {
    // Line and column start at 1: a symbol at the very start of the file prints as @1:1, and
    // columns count bytes.
    std::string text = fmt::format("{} {} @{}:{}", symbol_kind_word(symbol.kind), symbol.name, symbol.line, symbol.col);
    if (symbol.scope) text += fmt::format(" in {}", *symbol.scope);
    if (symbol.is_exported) text += " exported";
    text += fmt::format(" «{}»", symbol.signature.value_or("<none>"));
    return text;
}

// A failed parse is reported as a test failure but still yields an empty list, so the caller's
// comparison also prints what was expected.
std::vector<std::string> extract(std::string_view language, std::string_view source) {
    SyntaxParser parser;
    auto symbols = parse_code(parser, source, language);
    EXPECT_TRUE(symbols) << symbols.error().message();
    std::vector<std::string> lines;
    for (const Symbol& symbol : symbols.value_or(std::vector<Symbol>{})) lines.push_back(describe(symbol));
    return lines;
}

// A small source file and, beside it, every symbol it must yield, in order.
struct GoldenCase {
    std::string_view name;
    std::string_view language;
    std::string_view source;
    // The described lines, in the order parse_code returns them; an empty list asserts that the
    // source yields no symbol and no failure.
    std::vector<std::string> expected;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const GoldenCase& golden, std::ostream* out) { *out << golden.name; }

class SymbolGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(SymbolGolden, YieldsExactlyTheExpectedSymbols) {
    const GoldenCase& golden = GetParam();
    EXPECT_EQ(extract(golden.language, golden.source), golden.expected) << golden.source;
}

// Traced from the Rust case: an impl block becomes a class named by the implementing type, so both
// impls of S yield class S. In trait Tr only d, which has a body, is listed, and the bodiless m is
// not. In the TypeScript case an export reaches members and nested functions, so m in C and g in f
// are both exported.
const GoldenCase kGoldenCases[] = {
    {"RustItemsImplsAndVisibility", "rust",
     R"(pub struct S;
struct T {
    x: i32,
}
impl S {
    pub fn a(&self) {}
    fn b() {}
}
impl<T> Wrapper<T> {
    fn get(&self) -> &T { &self.0 }
}
impl Display for S {
    fn fmt(&self) {}
}
pub(crate) enum E { A }
trait Tr {
    fn m(&self);
    fn d(&self) {}
}
pub mod m {
    fn hidden() {}
}
fn outer() {
    fn inner() {}
}
)",
     {
         "struct S @1:1 exported «pub struct S;»",
         "struct T @2:1 «struct T {»",
         "class S @5:1 «impl S {»",
         "function a @6:5 in S exported «pub fn a(&self) {}»",
         "function b @7:5 in S «fn b() {}»",
         "class Wrapper<T> @9:1 «impl<T> Wrapper<T> {»",
         "function get @10:5 in Wrapper<T> «fn get(&self) -> &T { &self.0 }»",
         "class S @12:1 «impl Display for S {»",
         "function fmt @13:5 in S «fn fmt(&self) {}»",
         "enum E @15:1 exported «pub(crate) enum E { A }»",
         "interface Tr @16:1 «trait Tr {»",
         "function d @18:5 in Tr «fn d(&self) {}»",
         // The visibility of the enclosing module is a sibling of the body, not an ancestor.
         "function hidden @21:5 «fn hidden() {}»",
         "function outer @23:1 «fn outer() {»",
         "function inner @24:5 in outer «fn inner() {}»",
     }},
    {"TypeScriptExportsAndDeclarations", "typescript",
     R"(export class C {
  m(): void {}
}
class D { n() {} }
export function f() {
  function g() {}
}
interface I { x: number }
export type T = string;
export default class { z() {} }
namespace N { export function h() {} function q() {} }
export module M { function k() {} }
)",
     {
         "class C @1:8 exported «class C {»",
         "method m @2:3 in C exported «m(): void {}»",
         "class D @4:1 «class D { n() {} }»",
         "method n @4:11 in D «n() {}»",
         "function f @5:8 exported «function f() {»",
         "function g @6:3 in f exported «function g() {}»",
         "interface I @8:1 «interface I { x: number }»",
         "type T @9:8 exported «type T = string;»",
         "method z @10:24 exported «z() {}»",
         "function h @11:22 exported «function h() {}»",
         "function q @11:38 «function q() {}»",
         // A module body ends the upward search for an export before the export statement.
         "function k @12:19 «function k() {}»",
     }},
    {"TsxUsesTheTypeScriptTable", "tsx", "interface I {}\ntype U = number;\n",
     {"interface I @1:1 «interface I {}»", "type U @2:1 «type U = number;»"}},
    {"JavaScriptHasNoInterfacesOrTypeAliases", "javascript",
     "interface I { x: number }\ntype T = string;\nexport class K {\n  constructor() {}\n}\n",
     {"class K @3:8 exported «class K {»", "method constructor @4:3 in K exported «constructor() {}»"}},
    // A comment of six bytes holding five characters and a blank: columns count bytes.
    {"ColumnsCountBytes", "js", "/*\xC3\xA9*/ function h() {}\n", {"function h @1:8 «function h() {}»"}},
    {"SignatureIsTheFirstLineOnly", "javascript",
     "function spread(a,\r\n  b) {\r\n}\r\nfunction wide(alpha, beta, gamma, delta, epsilon, zeta, eta, theta, iota, kappa, lambda) {}\n",
     {"function spread @1:1 «function spread(a,»",
      "function wide @4:1 «function wide(alpha, beta, gamma, delta, epsilon, zeta, eta, theta, iota, kappa, lambda) "
      "{}»"}},
    // The outer function's text is not valid UTF-8, so it yields nothing, and the inner one
    // keeps the scope that the outer one inherited.
    {"InvalidUtf8NodeIsSkippedButItsChildrenAreNot", "javascript", "function f() { \"\xFF\"; function g() {} }\n",
     {"function g @1:21 «function g() {}»"}},
    {"PythonMethodsAreFunctions", "python",
     R"(class A:
    def run(self):
        def helper():
            pass
async def fetch():
    pass
@decorator
def decorated():
    pass
)",
     {
         "class A @1:1 «class A:»",
         "function run @2:5 in A «def run(self):»",
         "function helper @3:9 in run «def helper():»",
         "function fetch @5:1 «async def fetch():»",
         "function decorated @8:1 «def decorated():»",
     }},
    {"GoTypesFunctionsAndMethods", "go",
     "package main\n\ntype A struct {\n\tx int\n}\n\ntype (\n\tB int\n\tC interface{ M() }\n)\n\ntype Z = A\n\n"
     "func F() {}\n\nfunc (a *A) M() {}\n",
     {
         "type A @3:6 «A struct {»",
         "type B @8:2 «B int»",
         "type C @9:2 «C interface{ M() }»",
         "function F @14:1 «func F() {}»",
         "method M @16:1 «func (a *A) M() {}»",
     }},
    {"HtmlElementsNestAndSelfClosingTagsDoNot", "html",
     R"(<div>
  <p>Hi</p>
  <br/>
  <img src="x">
  <ul><li>one<li>two</ul>
</div>
<script>var x;</script>
<style>p {}</style>
)",
     {
         "module div @1:1 «<div>»",
         "module p @2:3 in div «<p>Hi</p>»",
         "module img @4:3 in div «<img src=\"x\">»",
         "module ul @5:3 in div «<ul><li>one<li>two</ul>»",
         "module li @5:7 in ul «<li>one»",
         "module li @5:14 in ul «<li>two»",
     }},
    {"HtmShortName", "htm", "<section></section>\n", {"module section @1:1 «<section></section>»"}},
    {"SyntaxErrorsAreNoFailure", "python", "def broken(:\n    pass\nclass Fine:\n    pass\n",
     {"function broken @1:1 «def broken(:»", "class Fine @3:1 «class Fine:»"}},
    {"LanguagesWithoutSymbolsYieldNone", "c", "int main(void) { return 0; }\n", {}},
    {"JavaYieldsNone", "java", "class A { void m() {} }\n", {}},
    {"UnknownLanguageYieldsNone", "unknown", "function f() {}\n", {}},
    {"EmptyText", "rust", "", {}},
};

// Unknown names such as "unknown" must still parse successfully, because extract expects success
// even when no symbol comes back.
INSTANTIATE_TEST_SUITE_P(Languages, SymbolGolden, ::testing::ValuesIn(kGoldenCases),
                         testing::NamedCase());

// Appends count copies; a count of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// A declaration's first line and the signature stored for it.
struct SignatureCase {
    std::string name;
    std::string first_line;  // followed by a line feed and the rest of the declaration
    std::string signature;
};

void PrintTo(const SignatureCase& signature, std::ostream* out) { *out << signature.name; }

class SignatureBound : public ::testing::TestWithParam<SignatureCase> {};

// The body follows on later lines, so only the first line can become the signature, and f must be
// the single symbol.
TEST_P(SignatureBound, FirstLineIsCutAfter200Characters) {
    const SignatureCase& c = GetParam();
    SyntaxParser parser;
    auto symbols = parse_code(parser, c.first_line + "\n  return 1;\n}\n", "javascript");
    ASSERT_TRUE(symbols) << symbols.error().message();
    ASSERT_EQ(symbols->size(), 1u);
    EXPECT_EQ((*symbols)[0].signature, c.signature);
}

// "function f() { // " is 18 characters; the comment fills the line up to the length wanted.
const std::string kHead = "function f() { // ";

// Worked bounds: 18 head characters plus 182 gives exactly 200, which is kept, while 183 gives 201
// and is cut to 200 plus the mark. A carriage return at the end is not counted, so 200 stays
// uncut. 300 two-byte characters are cut after 182 of them. With 181 letters, the first four-byte
// character is the 200th and the second is dropped whole rather than split.
INSTANTIATE_TEST_SUITE_P(
    Signatures, SignatureBound,
    ::testing::Values(
        SignatureCase{"ExactlyTheBoundIsKept", kHead + repeat("a", 182), kHead + repeat("a", 182)},
        SignatureCase{"OneCharacterMoreIsCut", kHead + repeat("a", 183), kHead + repeat("a", 182) + "\u2026"},
        SignatureCase{"CarriageReturnAfterTheBoundIsNoCut", kHead + repeat("a", 182) + "\r",
                      kHead + repeat("a", 182)},
        SignatureCase{"CountsCharactersNotBytes", kHead + repeat("\u00e9", 300), kHead + repeat("\u00e9", 182) + "\u2026"},
        SignatureCase{"CutsBeforeAFourByteCharacter", kHead + repeat("a", 181) + "\U0001F600\U0001F600",
                      kHead + repeat("a", 181) + "\U0001F600\u2026"}),
    testing::NamedCase());

TEST(SymbolExtraction, CarriesEndPositions) {
    SyntaxParser parser;
    auto symbols = parse_code(parser, "struct T {\n    x: i32,\n}\n", "rust");
    ASSERT_TRUE(symbols) << symbols.error().message();
    ASSERT_EQ(symbols->size(), 1u);
    EXPECT_EQ((*symbols)[0].end_line, 3u);
    EXPECT_EQ((*symbols)[0].end_col, 2u);
}

// Two rounds alternate Rust and Python on one parser, so the language of one call must not carry
// into the next.
TEST(SymbolExtraction, ReusesOneParserAcrossLanguages) {
    SyntaxParser parser;
    for (int round = 0; round < 2; ++round) {
        auto rust = parse_code(parser, "fn a() {}\n", "rust");
        auto python = parse_code(parser, "def b():\n    pass\n", "python");
        ASSERT_TRUE(rust && python);
        ASSERT_EQ(rust->size(), 1u);
        ASSERT_EQ(python->size(), 1u);
        EXPECT_EQ((*rust)[0].name, "a");
        EXPECT_EQ((*python)[0].name, "b");
    }
}

// The short names are accepted as well as the stored names; other extensions are not.
TEST(SymbolExtraction, LanguageNamesThatYieldSymbols) {
    // Each source holds exactly one declaration in its language's syntax, so a count of 1 shows
    // that the name selected that grammar.
    const std::pair<std::string_view, std::string_view> yielding[] = {
        {"javascript", "function f() {}\n"}, {"js", "function f() {}\n"},  {"jsx", "function f() {}\n"},
        {"typescript", "interface I {}\n"},  {"tsx", "interface I {}\n"},   {"go", "func f() {}\n"},
        {"rust", "fn f() {}\n"},             {"python", "def f():\n  pass\n"}, {"html", "<p></p>\n"},
        {"htm", "<p></p>\n"},
    };
    for (const auto& [language, source] : yielding) EXPECT_EQ(extract(language, source).size(), 1u) << language;
    // Lookup is exact and case-sensitive. Short forms not in the list, a differently cased name
    // and the empty string all yield nothing from a source that mixes three syntaxes, and they do
    // so without failing.
    for (std::string_view language : {"ts", "rs", "py", "cpp", "JavaScript", ""}) {
        EXPECT_TRUE(extract(language, "function f() {}\nfn g() {}\ndef h():\n  pass\n").empty()) << language;
    }
}

// A rule whose kind word is no stored kind would store its symbols as "unknown".
TEST(SymbolExtraction, EveryRuleNamesAStoredKind) {
    // Takes every numeric value from 0 up to, but not including, Unknown, and records the word
    // that each one prints as.
    std::vector<std::string_view> words;
    for (auto value = std::uint8_t{0}; value < static_cast<std::uint8_t>(SymbolKind::Unknown); ++value) {
        words.push_back(symbol_kind_word(static_cast<SymbolKind>(value)));
    }
    // A failure names the language, the node kind and the word that matched no stored kind.
    for (const Language& language : known_languages()) {
        for (const SymbolRule& rule : language.symbol_rules) {
            EXPECT_NE(std::find(words.begin(), words.end(), rule.symbol_kind), words.end())
                << language.name << " " << rule.node_kind << " " << rule.symbol_kind;
        }
    }
}

}  // namespace
}  // namespace vesk
