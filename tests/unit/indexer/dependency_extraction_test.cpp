/*
 * Tests the regex-based dependency extraction. Each case passes source text and a language name to
 * extract_dependencies, then compares the references it returns with an exact, ordered list, so
 * repeats and empty targets matter. A table of cases covers Go, Rust, Python and
 * TypeScript/JavaScript lines, line numbering, and languages that yield nothing. An exhaustive
 * loop checks the word and white-space character classes against ICU properties for every code
 * point. Two further tests call is_definition_line and is_call_keyword directly on single inputs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "indexer/dependency_extraction.hpp"
#include "support/case_names.hpp"

namespace vesk {
namespace {

// "line kind 'target'" for each reference.
std::vector<std::string> extract(std::string_view language, std::string_view text) {
    // A failed extraction is reported once with its message. value_or then turns it into an empty
    // list, so the caller's comparison still runs and shows what was expected instead of the test
    // crashing on the error.
    auto refs = extract_dependencies(language, text);
    EXPECT_TRUE(refs) << refs.error().message();
    std::vector<std::string> lines;
    for (const DependencyRef& ref : refs.value_or(std::vector<DependencyRef>{})) {
        // The line is 1-based. The kind word is one of those seen in the expectations, such as
        // import, function_call or type_reference. Duplicate references are kept, one string each.
        lines.push_back(fmt::format("{} {} '{}'", ref.line, edge_kind_word(ref.edge_kind), ref.target));
    }
    return lines;
}

// Source lines and the references each must yield.
struct RegexCase {
    // Shown by PrintTo and used as the instance name, so it must be unique within the table.
    std::string_view name;
    std::string_view language;
    std::string_view text;
    // Exact and in output order. An empty list means the line must yield no reference at all.
    std::vector<std::string> expected;
};

// gtest finds this overload by argument-dependent lookup. It prints a failing parameter by its
// name rather than dumping the struct's bytes.
void PrintTo(const RegexCase& regex, std::ostream* out) { *out << regex.name; }

class DependencyRegex : public ::testing::TestWithParam<RegexCase> {};

// Comparing whole vectors checks count, order and text together. The input is streamed so a
// failure shows the line that produced it.
TEST_P(DependencyRegex, ExtractsExactlyTheExpectedReferences) {
    const RegexCase& regex = GetParam();
    EXPECT_EQ(extract(regex.language, regex.text), regex.expected) << regex.text;
}

const RegexCase kRegexCases[] = {
    // Go: the call pattern, definition lines and keywords.
    {"GoDefinitionLineYieldsNothing", "go", "func worker(x int) { helper(x) }", {}},
    {"GoIndentedGoStatement", "go", "\tgo worker(x)", {"1 function_call 'worker'"}},
    {"GoQualifiedAndNestedCalls", "go", "result := fmt.Println(a, b(c))",
     {"1 function_call 'Println'", "1 function_call 'b'"}},
    {"GoKeywordsAreNoCalls", "go", "if x := f(); ok { defer (g)() ; for(;;) {} ; switch(y) {} ; x := func(a int) {} }",
     {"1 function_call 'f'"}},
    {"GoBlanksBeforeParenthesis", "go", "call  (x)", {"1 function_call 'call'"}},
    {"GoNonAsciiIdentifier", "go", "v := gr\xC3\xB6\xC3\x9F" "e(x) + \xC3\xA4rger(y)",
     // The first character must be an ASCII letter or underscore; the rest may be any word character.
     {"1 function_call 'gr\xC3\xB6\xC3\x9F" "e'", "1 function_call 'rger'"}},
    {"GoUnicodeBlanksBeforeParenthesis", "go", "a\xC2\xA0(x); b\xE3\x80\x80(y)",
     {"1 function_call 'a'", "1 function_call 'b'"}},
    {"GoLeadingUnicodeBlankBeforeDefinition", "go", "\xE3\x80\x80" "func f() { g() }", {}},

    // Rust: use lines, path calls and calls.
    {"RustUse", "rust", "use std::collections::HashMap;", {"1 import 'HashMap'"}},
    {"RustGroupedUseHasAnEmptyTarget", "rust", "use std::io::{Read, Write};", {"1 import ''"}},
    {"RustGlobUse", "rust", "    use super::*;", {"1 import ''"}},
    {"RustUseSplitsFromTheLeft", "rust", "use a:::b;", {"1 import ':b'"}},
    {"RustReExportIsNoUseLine", "rust", "pub use a::b;", {}},
    {"RustPathCallOnDefinitionLine", "rust", "pub fn new() -> Self { Self::default() }", {"1 function_call 'default'"}},
    {"RustPathCallAlsoCountsAsCall", "rust", "let x = a::b(c);", {"1 function_call 'b'", "1 function_call 'b'"}},
    {"RustMacroIsNoCall", "rust", "    println!(\"{}\", format(x));", {"1 function_call 'format'"}},
    {"RustKeywordsAreNoCalls", "rust", "    match (a, b) { _ => loop (x) }", {}},
    {"RustStepOrderWithinALine", "rust", "use a::b; c::d(e);",
     {"1 import 'b'", "1 function_call 'd'", "1 function_call 'd'"}},
    {"RustAsyncDefinition", "rust", "pub async fn load() { fetch(url) }", {}},
    {"RustVisibilityLooksLikeACall", "rust", "pub(crate) struct S;", {"1 function_call 'pub'"}},

    // Python: from-imports, plain imports, calls.
    {"PythonFromImportWithAliasAndParentheses", "python", "from os.path import join as pjoin, (exists)",
     {"1 import 'join'", "1 import 'exists'"}},
    {"PythonFromImportTakesNoCalls", "python", "from m import f(x)", {"1 import 'f(x'"}},
    {"PythonStarImport", "python", "from . import *", {}},
    {"PythonPlainImport", "python", "import os", {}},
    {"PythonIndentedPlainImport", "python", "    import os, sys", {}},
    {"PythonOpenParenthesisContinues", "python", "from x import (a,", {"1 import 'a'"}},
    {"PythonTrailingCommentStaysInTheName", "python", "from m import a # (comment)", {"1 import 'a # (comment'"}},
    {"PythonPrintIsNoCall", "python", "print(x)", {}},
    {"PythonMethodCall", "python", "self.run()", {"1 function_call 'run'"}},
    {"PythonDefinitionLines", "python", "def run(self): go()\nasync def f(): g()\nclass A(Base):", {}},
    {"PythonNestedCalls", "python", "    result = compute(len(x))", {"1 function_call 'compute'", "1 function_call 'len'"}},
    {"PythonLambdaBody", "python", "x = lambda y: f(y)", {"1 function_call 'f'"}},

    // TypeScript and JavaScript.
    {"NamedImportKeepsAliasesAndEmptyPieces", "typescript", "import { a, b as c, } from './m'",
     {"1 import 'a'", "1 import 'b as c'", "1 import ''"}},
    {"NamespaceImport", "typescript", "import * as fs from 'fs'", {"1 import 'fs'"}},
    {"RequireAssignment", "javascript", "const x = require('y')", {"1 import 'x'", "1 function_call 'require'"}},
    {"RequireFirstMatchOnly", "javascript", "const x = require(\"y\"), z = require('w')",
     {"1 import 'x'", "1 function_call 'require'", "1 function_call 'require'"}},
    {"DefaultImportBeforeBracesIsNoNamedImport", "typescript", "import React, { useState } from 'react'", {}},
    {"ExportedAsyncDefinition", "typescript", "export async function load() {", {}},
    {"AwaitedCall", "typescript", "  await fetch(url)", {"1 function_call 'fetch'"}},
    {"ConstructorIsTypeReferenceAndCall", "typescript", "const c = new Car(1)",
     {"1 type_reference 'Car'", "1 function_call 'Car'"}},
    {"NewWithoutBlankIsNeither", "javascript", "const y = new(Foo)", {}},
    {"MethodCallIsAlsoACall", "javascript", "obj.method(1)", {"1 function_call 'method'", "1 function_call 'method'"}},
    {"ChainedMethodCall", "javascript", "a.b.c(d)", {"1 function_call 'c'", "1 function_call 'c'"}},
    {"CallbacksInsideArguments", "javascript", "this.items.forEach(item => render(item))",
     {"1 function_call 'forEach'", "1 function_call 'forEach'", "1 function_call 'render'"}},
    {"ScriptKeywordsAreNoCalls", "typescript", "super(props); typeof(x); do(1); if (ok) { run() }",
     {"1 function_call 'run'"}},
    {"ScriptDefinitionLineKeepsMethodCalls", "javascript", "function run() { this.go(); stop() }",
     {"1 function_call 'go'"}},
    {"ScriptNonAsciiMethodCall", "typescript", "const \xC3\xBC = gr\xC3\xB6\xC3\x9F" "e.berechnen(x)",
     {"1 function_call 'berechnen'", "1 function_call 'berechnen'"}},
    {"ScriptNonAsciiNamespaceAlias", "typescript", "import * as \xC3\xA9t\xC3\xA9 from 'summer'",
     {"1 import '\xC3\xA9t\xC3\xA9'"}},
    {"CallInsideStringLiteralCounts", "javascript", "log(\"see(x)\")", {"1 function_call 'log'", "1 function_call 'see'"}},

    // Lines and languages.
    {"LineNumbersWithCarriageReturns", "go", "a()\r\n\r\nb()\r\n", {"1 function_call 'a'", "3 function_call 'b'"}},
    {"LineNumbersWithLineFeeds", "go", "a()\n\nb()\n", {"1 function_call 'a'", "3 function_call 'b'"}},
    {"JavaYieldsNothing", "java", "import java.util.List; foo(x);", {}},
    {"CYieldsNothing", "c", "int main() { return f(x); }", {}},
    {"MarkdownYieldsNothing", "markdown", "call(x)", {}},
    {"ShortNamesAreNotDependencyLanguages", "js", "call(x)", {}},
};

// The name generator from case_names gives each instance a readable name. gtest requires these
// names to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Languages, DependencyRegex, ::testing::ValuesIn(kRegexCases),
                         testing::NamedCase());

// Converts one code point to UTF-8 with ICU's unchecked append. U8_MAX_LENGTH bytes is room for
// any code point. The unchecked macro does no validation, so callers must pass no surrogates; the
// loop below skips them.
std::string encode(UChar32 c) {
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    const auto code_point = static_cast<std::uint32_t>(c);
    U8_APPEND_UNSAFE(buffer, length, code_point);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// Word characters as the patterns mean them: Alphabetic, marks, decimal digits, connector
// punctuation and Join_Control.
bool is_word_character(UChar32 c) {
    // U_GET_GC_MASK turns the general category into a one-bit mask. A single AND then tests every
    // mark subcategory, decimal digits and connector punctuation at once.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL) ||
           (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// Checks the spelled-out word and white-space classes against the Unicode properties for every
// code point, through the call pattern: "a", the code point, "(".
TEST(DependencyUnicodeClasses, MatchTheUnicodePropertiesForEveryCodePoint) {
    // The cap stops the loop of about 1.1 million code points after ten failures, which keeps the
    // failure output bounded.
    int mismatches = 0;
    for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        // Surrogates have no UTF-8 form. A line feed would split "a" and "(" onto two lines, which
        // would break the one-line expectation even though it is white space.
        if (U_IS_SURROGATE(static_cast<std::uint32_t>(c)) || c == '\n') continue;
        const std::string point = encode(c);
        std::vector<std::string> expected;
        // For example, 'b' gives "ab(" and the call 'ab'. A space gives "a (" and the call 'a',
        // since blanks may precede the parenthesis. '(' gives "a((" and one call 'a'. '+' gives
        // "a+(" and no reference.
        if (is_word_character(c)) {
            expected.push_back("1 function_call 'a" + point + "'");
        } else if (u_isUWhiteSpace(c) || c == '(') {
            expected.push_back("1 function_call 'a'");
        }
        const auto actual = extract("go", "a" + point + "(");
        if (actual != expected) {
            ++mismatches;
            // Only the code point in hex and the reference count are printed, not the references
            // themselves.
            ADD_FAILURE() << fmt::format("U+{:04X}: got {} references", c, actual.size());
        }
    }
}

// One input for either predicate. The language is passed through as plain text, so an unsupported
// name such as java can be tested.
struct PredicateCase {
    std::string_view language;
    std::string_view text;
    bool expected;
};

// The cases show that only exact prefixes at column 1 count. Leading blanks fail ("  def"). A
// prefix without its trailing blank fails ("funcs()"). Rust accepts only the listed pub,
// pub(crate) and async forms, not pub(super) or unsafe.
TEST(DependencyPredicates, DefinitionLinesAreByteWisePrefixes) {
    const PredicateCase cases[] = {
        {"go", "func main() {", true},
        {"go", "funcs()", false},
        {"rust", "fn a()", true},
        {"rust", "pub fn a()", true},
        {"rust", "pub(crate) fn a()", true},
        {"rust", "async fn a()", true},
        {"rust", "pub async fn a()", true},
        {"rust", "pub(super) fn a()", false},
        {"rust", "unsafe fn a()", false},
        {"python", "def f():", true},
        {"python", "async def f():", true},
        {"python", "class A:", true},
        {"python", "  def f():", false},
        {"typescript", "function f() {", true},
        {"typescript", "async function f() {", true},
        {"javascript", "export function f() {", true},
        {"javascript", "export async function f() {", true},
        {"javascript", "export default function f() {", false},
        {"java", "function f() {", false},
    };
    for (const PredicateCase& c : cases) {
        // The message names both language and text, because several cases share a language.
        EXPECT_EQ(is_definition_line(c.language, c.text), c.expected) << c.language << ": " << c.text;
    }
}

TEST(DependencyPredicates, CallKeywordsPerLanguage) {
    // These six keywords hold for every listed language, java included, even though java yields no
    // references in the table above.
    for (std::string_view language : {"go", "rust", "python", "typescript", "javascript", "java"}) {
        for (std::string_view common : {"if", "for", "while", "switch", "return", "catch"}) {
            EXPECT_TRUE(is_call_keyword(language, common)) << language << ": " << common;
        }
    }
    // Keywords are case-sensitive (Print is not one) and belong to a single language (match only
    // in rust, go only in go). new is not a JavaScript keyword, which is why "new Car(1)" also
    // yields a call to Car.
    const PredicateCase cases[] = {
        {"go", "go", true},          {"go", "func", true},         {"go", "defer", true},
        {"go", "range", true},       {"go", "select", true},       {"go", "match", false},
        {"rust", "fn", true},        {"rust", "let", true},        {"rust", "mut", true},
        {"rust", "loop", true},      {"rust", "impl", true},       {"rust", "match", true},
        {"rust", "go", false},       {"python", "del", true},      {"python", "elif", true},
        {"python", "with", true},    {"python", "raise", true},    {"python", "yield", true},
        {"python", "print", true},   {"python", "assert", true},   {"python", "except", true},
        {"python", "lambda", true},  {"python", "Print", false},   {"typescript", "do", true},
        {"typescript", "else", true}, {"javascript", "await", true}, {"javascript", "super", true},
        {"javascript", "typeof", true}, {"javascript", "function", true}, {"javascript", "new", false},
        {"java", "go", false},
    };
    for (const PredicateCase& c : cases) {
        EXPECT_EQ(is_call_keyword(c.language, c.text), c.expected) << c.language << ": " << c.text;
    }
}

}  // namespace
}  // namespace vesk
