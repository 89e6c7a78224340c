/*
 * Pins compress_content, which rewrites source text at a level chosen by the caller, with a
 * language name or file extension picking the grammar. Full returns the text unchanged. Compact
 * removes comments outside strings and collapses blank runs; Skeleton keeps top-level items with
 * bodies folded to '{ ... }' or ': ...'. Keys with no grammar get a plain line treatment, and the
 * Markdown skeleton is an outline. Later tests pin CRLF and malformed-UTF-8 handling, bounds on
 * nesting depth and parse time, collapse_blank_lines and the mapping from integers to levels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "compress/compression.hpp"
#include "support/cpu_time.hpp"
#include "support/hostile_documents.hpp"
#include "syntax/syntax_parser.hpp"

// Golden tests: each case holds a small source text and, beside it, the exact text expected
// at the compact and the skeleton level.

namespace vesk {
namespace {

// Shorthands for the two lossy levels, which most cases compare against.
std::string compact(std::string_view content, std::string_view key) {
    return compress_content(content, key, CompressionLevel::Compact);
}

std::string skeleton(std::string_view content, std::string_view key) {
    return compress_content(content, key, CompressionLevel::Skeleton);
}

// One grammar's case: the key that picks it, the source, and the exact expected text at each lossy
// level.
struct GoldenCase {
    std::string_view key;
    std::string_view source;
    std::string_view compact;
    std::string_view skeleton;
};

// In compact output, a removed comment on its own line leaves that line empty, except Rust's,
// which go with their line end; a trailing comment leaves the space before it. Text ends without a
// final newline. Skeleton drops blank lines and leading comments. It keeps short items whole, such
// as TypeScript's exported one-line function or the decorated Python function. For C, C++ and
// Java, some items are cut to their first line, as the expected text shows. HTML's skeleton keeps
// its comments.
const GoldenCase kGoldenCases[] = {
    {"rust",
     R"(//! Crate docs.
use std::fmt;

/// Adds two numbers.
#[inline]
pub fn add(a: i32, b: i32) -> i32 {
    a + b // sum
}


/* block */
pub struct Point {
    x: i32,
}
struct Unit;
struct Pair(i32, i32);
enum Color { Red, Green }
impl Point {
    fn new() -> Self { Point { x: 0 } }
}
trait Shape { fn area(&self) -> f64; }
mod inner { fn f() {} }
mod outer;
const LIMIT: u32 = 10;
macro_rules! twice { ($e:expr) => { $e * 2 }; }
fn text() -> &'static str { "// not a comment /* nor this */" }
)",
     R"(use std::fmt;

#[inline]
pub fn add(a: i32, b: i32) -> i32 {
    a + b 
}

pub struct Point {
    x: i32,
}
struct Unit;
struct Pair(i32, i32);
enum Color { Red, Green }
impl Point {
    fn new() -> Self { Point { x: 0 } }
}
trait Shape { fn area(&self) -> f64; }
mod inner { fn f() {} }
mod outer;
const LIMIT: u32 = 10;
macro_rules! twice { ($e:expr) => { $e * 2 }; }
fn text() -> &'static str { "// not a comment /* nor this */" })",
     R"(use std::fmt;
#[inline]
pub fn add(a: i32, b: i32) -> i32 { ... }
pub struct Point { ... }
struct Unit;
struct Pair(i32, i32);
enum Color { ... }
impl Point { ... }
trait Shape { ... }
mod inner { ... }
mod outer;
const LIMIT: u32 = 10;
macro_rules! twice { ($e:expr) => { $e * 2 }; }
fn text() -> &'static str { ... })"},

    {"typescript",
     R"(// Module header.
import { x } from "./x";

/** Adds. */
function add(a: number, b: number): number {
  return a + b; // sum
}
export function hidden() { return 1; }
class Box<T> extends Base implements I {
  value: T;
}
interface Shape { area(): number }
const url = "http://example.com/* not */";
let f = function () { return 2; };
)",
     R"(
import { x } from "./x";

function add(a: number, b: number): number {
  return a + b; 
}
export function hidden() { return 1; }
class Box<T> extends Base implements I {
  value: T;
}
interface Shape { area(): number }
const url = "http://example.com/* not */";
let f = function () { return 2; };)",
     R"(import { x } from "./x";
function add(a: number, b: number): number { ... }
export function hidden() { return 1; }
class Box<T> extends Base implements I { ... }
interface Shape { area(): number }
const url = "http://example.com/* not */";
let f = function () { return 2; };)"},

    {"javascript",
     R"(// Module header.
import { x } from "./x";

/** Adds. */
function add(a, b) {
  return a + b; // sum
}
export function hidden() { return 1; }
class Box extends Base {
  value = 1;
}
const url = "http://example.com/* not */";
let f = function () { return 2; };
)",
     R"(
import { x } from "./x";

function add(a, b) {
  return a + b; 
}
export function hidden() { return 1; }
class Box extends Base {
  value = 1;
}
const url = "http://example.com/* not */";
let f = function () { return 2; };)",
     R"(import { x } from "./x";
function add(a, b) { ... }
export function hidden() { return 1; }
class Box extends Base { ... }
const url = "http://example.com/* not */";
let f = function () { return 2; };)"},

    {"python",
     R"(# Header comment.
import os


def greet(name: str) -> str:
    """Docstring stays."""
    return "# not a comment " + name  # trailing


class Greeter(Base):
    pass

@decorator
def wrapped():
    pass
x = 1
)",
     R"(
import os

def greet(name: str) -> str:
    """Docstring stays."""
    return "# not a comment " + name  

class Greeter(Base):
    pass

@decorator
def wrapped():
    pass
x = 1)",
     R"(import os
def greet(name: str) -> str: ...
class Greeter(Base): ...
@decorator
def wrapped():
    pass
x = 1)"},

    {"go",
     "// Package doc.\npackage main\n\nimport \"fmt\"\n\n/* Block. */\ntype Point struct {\n\tX int // field\n}\n\n"
     "func (p Point) Norm() int {\n\treturn p.X\n}\n\nfunc main() {\n\tfmt.Println(\"// not a comment\")\n}\n",
     "\npackage main\n\nimport \"fmt\"\n\ntype Point struct {\n\tX int \n}\n\n"
     "func (p Point) Norm() int {\n\treturn p.X\n}\n\nfunc main() {\n\tfmt.Println(\"// not a comment\")\n}",
     "package main\nimport \"fmt\"\ntype Point struct {\n\tX int // field\n}\n"
     "func (p Point) Norm() int { ... }\nfunc main() { ... }"},

    {"c",
     R"(#include <stdio.h>
/* Adds. */
static int add(int a,
               int b) {
    return a + b; // sum
}
struct point { int x; };
int main(void) { puts("/* no */"); return 0; }
)",
     R"(#include <stdio.h>

static int add(int a,
               int b) {
    return a + b; 
}
struct point { int x; };
int main(void) { puts("/* no */"); return 0; })",
     R"(#include <stdio.h>
static int add(int a,
struct point { int x; }
int main(void) { puts("/* no */"); return 0; })"},

    {"cpp",
     R"(// Header.
#include <string>
namespace app {
int twice(int x) { return 2 * x; }
}
class Widget {
 public:
  void draw(); // later
};
auto square(int v) -> int {
  return v * v;
}
)",
     R"(
#include <string>
namespace app {
int twice(int x) { return 2 * x; }
}
class Widget {
 public:
  void draw(); 
};
auto square(int v) -> int {
  return v * v;
})",
     R"(#include <string>
namespace app {
int twice(int x) { return 2 * x; }
}
class Widget {
 public:
  void draw(); // later
}
auto square(int v) -> int {)"},

    {"java",
     R"(/** Javadoc. */
package demo;
import java.util.List;
// Line.
public class Greeter {
    /* inner */
    public String greet(String name) { return "// " + name; }
}
interface Shape { double area(); }
)",
     R"(
package demo;
import java.util.List;

public class Greeter {

    public String greet(String name) { return "// " + name; }
}
interface Shape { double area(); })",
     R"(package demo;
import java.util.List;
public class Greeter {
interface Shape { double area(); })"},

    {"html",
     R"(<!DOCTYPE html>
<!-- top comment -->
<html>
  <body>
    <!-- inner -->
    <p>Hi <!-- x --> there</p>
  </body>
</html>
)",
     R"(<!DOCTYPE html>

<html>
  <body>

    <p>Hi  there</p>
  </body>
</html>)",
     R"(<!DOCTYPE html>
<html>
  <body>
    <!-- inner -->
    <p>Hi <!-- x --> there</p>
  </body>
</html>)"},
};

// Each golden runs at both lossy levels, and Full must return the source byte for byte.
TEST(CompressContentGoldenTest, EachGrammarAtCompactAndSkeleton) {
    for (const GoldenCase& c : kGoldenCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(compact(c.source, c.key), c.compact);
        EXPECT_EQ(skeleton(c.source, c.key), c.skeleton);
        EXPECT_EQ(compress_content(c.source, c.key, CompressionLevel::Full), c.source);
    }
}

// Each alias must reproduce the golden of the language it names. The lookup asserts that golden
// exists before it is dereferenced.
TEST(CompressContentGoldenTest, ExtensionsSelectTheSameGrammarAsLanguageNames) {
    struct Alias {
        std::string_view alias;
        std::string_view name;
    };
    const Alias aliases[] = {
        {"rs", "rust"},       {"ts", "typescript"}, {"tsx", "typescript"}, {"js", "javascript"},
        {"jsx", "javascript"}, {"py", "python"},     {"cc", "cpp"},         {"cxx", "cpp"},
        {"c++", "cpp"},        {"htm", "html"},
    };
    for (const Alias& a : aliases) {
        const auto golden = std::find_if(std::begin(kGoldenCases), std::end(kGoldenCases),
                                         [&](const GoldenCase& c) { return c.key == a.name; });
        ASSERT_NE(golden, std::end(kGoldenCases)) << a.name;
        SCOPED_TRACE(a.alias);
        EXPECT_EQ(compact(golden->source, a.alias), golden->compact);
        EXPECT_EQ(skeleton(golden->source, a.alias), golden->skeleton);
    }
}

// With no grammar, compact only turns CRLF into LF, collapses blank runs and drops blank lines at
// the end, keeping comments and indentation. Skeleton keeps just the first line.
TEST(CompressContentTest, KeysWithoutGrammarGetThePlainTreatment) {
    const std::string_view source = "first line\r\n\r\n\r\n  // kept comment\n\n\n";
    // Keys match byte for byte: an upper-case extension or a dialect we lack selects nothing.
    for (std::string_view key : {"csharp", "unknown", "", "RS", "Python", "markdown-x", "ruby"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(compact(source, key), "first line\n\n  // kept comment");
        EXPECT_EQ(skeleton(source, key), "first line");
    }
    // A text opening with a line feed has an empty first line, so its plain skeleton is empty.
    EXPECT_EQ(skeleton("\nsecond", "csharp"), "");
    EXPECT_EQ(skeleton("only line without ending", ""), "only line without ending");
}

// Empty input gives empty output for every key and every level, including 7, which names no level.
TEST(CompressContentTest, EmptyContentStaysEmptyAtEveryLevelAndKey) {
    for (std::string_view key : {"rust", "py", "ts", "js", "go", "c", "cpp", "java", "html", "md", "csharp", ""}) {
        for (int level : {0, 1, 2, 7}) {
            EXPECT_EQ(compress_content("", key, static_cast<CompressionLevel>(level)), "") << key << " " << level;
        }
    }
}

// Any value above Compact, even 255, takes the skeleton path.
TEST(CompressContentTest, EveryLevelAboveCompactIsSkeleton) {
    const std::string_view source = "fn a() {\n    1\n}\n";
    for (int level : {2, 3, 255}) {
        EXPECT_EQ(compress_content(source, "rs", static_cast<CompressionLevel>(level)), "fn a() { ... }") << level;
    }
}

// Comment removal follows each grammar's tokens. Markers inside strings, character literals, regex
// literals, template text and raw strings stay, but a comment inside a template substitution still
// goes. Java's case has no trailing space because white space at the end of the output is trimmed.
TEST(CompressContentTest, CommentMarkersInsideStringsAndCharactersStay) {
    struct Case {
        std::string_view key;
        std::string_view source;
        std::string_view compact;
    };
    const Case cases[] = {
        {"rs", "let s = \"/* a */ // b\"; // gone\nlet c = '/';", "let s = \"/* a */ // b\"; \nlet c = '/';"},
        {"py", "s = '# x'  # gone\nt = \"\"\"\n# inside\n\"\"\"", "s = '# x'  \nt = \"\"\"\n# inside\n\"\"\""},
        {"js", "const r = /\\/\\/ no/; const t = `// ${a /* gone */}`;", "const r = /\\/\\/ no/; const t = `// ${a }`;"},
        {"go", "s := `/* raw */` /* gone */\nt := 1", "s := `/* raw */` \nt := 1"},
        {"c", "char *s = \"// x\"; /* gone */ char c = '/';", "char *s = \"// x\";  char c = '/';"},
        {"java", "String s = \"/* x */\"; // gone", "String s = \"/* x */\";"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact(c.source, c.key), c.compact) << c.key;
    }
}

// Both lossy levels drop a CR before an LF, with or without a grammar, while Full keeps it. Only
// the grammar removes the comment line.
TEST(CompressContentTest, CarriageReturnsBeforeLineFeedsGo) {
    const std::string_view source = "fn a() {}\r\n\r\n\r\n// c\r\nfn b() {}\r\n";
    EXPECT_EQ(compress_content(source, "rs", CompressionLevel::Full), source);
    EXPECT_EQ(compact(source, "rs"), "fn a() {}\n\nfn b() {}");
    EXPECT_EQ(skeleton(source, "rs"), "fn a() { ... }\nfn b() { ... }");
    // The plain treatment keeps the comment but still drops the CRs and the extra blank line.
    EXPECT_EQ(compact(source, "csharp"), "fn a() {}\n\n// c\nfn b() {}");
}

// Malformed bytes are repaired in compact output, one replacement for each bad run inside a
// string. The trailing comment holding a stray byte is removed whole.
TEST(CompressContentTest, MalformedUtf8NeverBreaksTheOutput) {
    const std::string source = "fn a() {}\nconst S: &str = \"\xFF\";\nfn b() { \"\xE2\x82\" } // \xC3\n";
    EXPECT_EQ(compress_content(source, "rs", CompressionLevel::Full), source);
    const std::string compacted = compact(source, "rs");
    EXPECT_TRUE(is_valid_utf8(compacted));
    EXPECT_EQ(compacted, "fn a() {}\nconst S: &str = \"\xEF\xBF\xBD\";\nfn b() { \"\xEF\xBF\xBD\" }");
    // A definition head or node whose bytes are malformed contributes nothing.
    EXPECT_EQ(skeleton(source, "rs"), "fn a() { ... }\nfn b() { ... }");
    // A Python definition whose head has a bad byte vanishes with its body, while the next
    // statement is kept.
    EXPECT_EQ(skeleton("def f(\xFF):\n    pass\nx = 1\n", "py"), "x = 1");
}

// Cuts fall on whole characters, so multi-byte letters touching a comment's ends survive. The
// block comment leaves behind the space that followed it.
TEST(CompressContentTest, MultiByteTextNextToCommentsSurvives) {
    const std::string_view source = "let é = \"日本\"; // коммент\n/* 😀 */ let ü = 1;";
    const std::string compacted = compact(source, "rust");
    EXPECT_EQ(compacted, "let é = \"日本\"; \n let ü = 1;");
    EXPECT_TRUE(is_valid_utf8(compacted));
}

// Blank lines are judged by Unicode White_Space, not only by ASCII spaces.
TEST(CompressContentTest, UnicodeWhiteSpaceCountsAsBlank) {
    // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE are white space; U+200B is not.
    EXPECT_EQ(collapse_blank_lines("a\n\u3000\n\u00A0 \nb\u3000"), "a\n\nb");
    EXPECT_EQ(collapse_blank_lines("a\n\u200B\nb"), "a\n\u200B\nb");
}

// Each grammar gets 100000 levels of brackets around a comment. The comment must still be found
// and removed, and the size check shows both brackets of every level remain.
TEST(CompressContentTest, DeepNestingDoesNotExhaustTheStack) {
    // Deep enough that a recursive walk of the tree would overflow an ordinary thread stack.
    const std::size_t depth = 100000;
    // Builds depth copies of open, then the inner text, then depth copies of close.
    const auto nest = [&](std::string_view open, std::string_view inner, std::string_view close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += inner;
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    struct Case {
        std::string_view key;
        std::string source;
    };
    const Case cases[] = {
        {"js", "x = " + nest("[", "/* deepest */", "]") + ";"},
        {"py", "x = " + nest("(", "# deepest\n", ")")},
        {"rs", "fn f() " + nest("{", "/* deepest */", "}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string compacted = compact(c.source, c.key);
        EXPECT_EQ(compacted.find("deepest"), std::string::npos);
        EXPECT_GT(compacted.size(), 2 * depth);
        EXPECT_FALSE(skeleton(c.source, c.key).empty());
    }
}

// The HTML grammar's scanner restores its stack of open elements before every token, which is
// quadratic in the nesting depth: unbounded, each level would parse this 660 KB line for about
// nine seconds. The CPU time one parse takes varies with what else the machine runs (at 400 KB,
// from under three to over six seconds, across its bound), so the line is sized far past its
// bound: no tree comes in time and both levels fall back to the whole text. A tree that came would
// hold an ERROR for the closing tags deeper than the scanner's saved state reaches, and the
// skeleton would put that on a line of its own.
TEST(CompressContentTest, DeeplyNestedHtmlOnOneLineTakesLinearTime) {
    // Both levels must give back the input without its final byte.
    const std::string html = testing::nested_html_line(60'000);
    const std::string expected = html.substr(0, html.size() - 1);
    // Measured as this thread's CPU time: two parses, each allowed its budget for this size, plus
    // one second of slack.
    const auto start = testing::thread_cpu_time();
    EXPECT_EQ(compact(html, "html"), expected);
    EXPECT_EQ(skeleton(html, "html"), expected);
    // One parse per level, each given up at its bound.
    EXPECT_LT(testing::thread_cpu_time() - start, 2 * parse_cpu_budget(html.size()) + std::chrono::seconds(1));
}

// Each run of blank, white-space-only lines becomes one empty line. At the start one is kept, and
// at the end they go with any trailing white space. CRs before LFs are dropped, but spaces inside
// a line and a lone CR stay.
TEST(CollapseBlankLinesTest, RunsOfBlankLinesBecomeOne) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {"\n\n\n", ""},
        {"a\n\n\nb", "a\n\nb"},
        {"a\n \t \n\t\nb\n", "a\n\nb"},
        {"\n\n  a", "\n  a"},
        {"a  \n  b\t\n\n\n", "a  \n  b"},
        {"a\r\n\r\nb\r\n", "a\n\nb"},
        {"a\rb", "a\rb"},
        {"  keep   inner   spacing  \nx", "  keep   inner   spacing  \nx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collapse_blank_lines(c.text), c.expected) << c.text;
    }
}

// The outline keeps headings (even indented), list items whose marker is followed by a space,
// quotes, three-character thematic breaks, and lines opening with a number of any category. Fenced
// blocks are copied with blank runs collapsed. Prose, '----', a bare '-' and a marker without a
// space are dropped.
TEST(MarkdownOutlineTest, KeepsTheStructureAndDropsProse) {
    const std::string_view source =
        "# Title\n"
        "\n"
        "Some paragraph text.\n"
        "- item one\n"
        "-not an item\n"
        "-\n"
        "* star item\n"
        "+ plus item\n"
        "> quote\n"
        ">no quote\n"
        "---\n"
        "***\n"
        "___\n"
        "----\n"
        "1. first\n"
        "\u0663 arabic-indic three\n"
        "\u2160 roman one\n"
        "\u00BD half\n"
        "```rust\n"
        "fn main() {\n"
        "\n"
        "\n"
        "    body();\n"
        "}\n"
        "```\n"
        "after fence\n"
        "   ## indented heading\n";
    const std::string_view expected =
        "# Title\n"
        "- item one\n"
        "* star item\n"
        "+ plus item\n"
        "> quote\n"
        "---\n"
        "***\n"
        "___\n"
        "1. first\n"
        "\u0663 arabic-indic three\n"
        "\u2160 roman one\n"
        "\u00BD half\n"
        "```rust\n"
        "fn main() {\n"
        "\n"
        "    body();\n"
        "}\n"
        "```\n"
        "   ## indented heading";
    EXPECT_EQ(skeleton(source, "markdown"), expected);
    EXPECT_EQ(skeleton(source, "md"), expected);
    // The outline belongs to the skeleton only; compact Markdown only collapses blank runs.
    EXPECT_EQ(compact("# T\n\n\n<!-- c -->\ntext\n\n", "md"), "# T\n\n<!-- c -->\ntext");
    // Keys match exactly, so 'MD' takes the plain path, whose skeleton is just the first line.
    EXPECT_EQ(skeleton("# T\ntext", "MD"), "# T");
}

// An unclosed fence, even an indented one, keeps every line after it, with CRLF made LF and blank
// runs collapsed.
TEST(MarkdownOutlineTest, UnclosedFenceKeepsTheRest) {
    EXPECT_EQ(skeleton("intro\n   ```\nprose\r\n\r\nmore\n", "md"), "   ```\nprose\n\nmore");
}

// Only 1 and 2 pick a lossy level. 258 would be 2 if reduced to a byte, so the whole value is
// checked.
TEST(CompressionLevelTest, IntegersOtherThanOneAndTwoMeanFull) {
    EXPECT_EQ(to_compression_level(1), CompressionLevel::Compact);
    EXPECT_EQ(to_compression_level(2), CompressionLevel::Skeleton);
    for (std::int64_t value : {std::int64_t{0}, std::int64_t{3}, std::int64_t{-1}, std::int64_t{258},
                               std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_EQ(to_compression_level(value), CompressionLevel::Full) << value;
    }
}

}  // namespace
}  // namespace vesk
