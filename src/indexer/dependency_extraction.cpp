/*
 * Finds imports, calls and constructions in Go, Rust, Python, TypeScript and JavaScript text by
 * running RE2 patterns over each raw line. The patterns are written with \w and \s, which
 * spell_unicode_classes rewrites into explicit Unicode classes before each is compiled once into a
 * function-local static Patterns; compiled_patterns reports the first one that failed to compile.
 * extract_dependencies numbers the lines from 1, wraps each in a LineScan that appends to one
 * shared vector, and dispatches to a per-language scanner. is_definition_line and is_call_keyword
 * keep declared names and keywords from being taken for calls.
 */
#include "indexer/dependency_extraction.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <re2/re2.h>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

// The patterns are written with Unicode `\w` and `\s`; RE2 gives those escapes ASCII meaning only,
// so they are spelled out. Word characters: Alphabetic (letters, letter numbers and the
// alphabetic marks and symbols), every mark, decimal digits, connector punctuation, Join_Control.
constexpr std::string_view kWordClass =
    R"(\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}\x{24B6}-\x{24E9}\x{1F130}-\x{1F149}\x{1F150}-\x{1F169})"
    R"(\x{1F170}-\x{1F189})";
// White_Space.
constexpr std::string_view kSpaceClass =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// Rewrites every `\w` and `\s` of `pattern` as the spelled-out class: bracketed on its own,
// bare inside a bracket expression.
std::string spell_unicode_classes(std::string_view pattern) {
    std::string out;
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A backslash consumes the next character with it, so an escaped '[' or ']' never opens or
        // closes a bracket expression. A lone backslash at the very end falls through and is
        // copied as is.
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[++i];
            const std::string_view spelled = next == 'w' ? kWordClass : next == 's' ? kSpaceClass : "";
            // Other escapes, such as \( or \., are copied unchanged.
            if (spelled.empty()) {
                out += c;
                out += next;
            } else if (in_class) {
                // Inside brackets the members are inlined, so [\w:] becomes [\p{L}...:] and stays
                // one bracket expression.
                out += spelled;
            } else {
                // Outside brackets the class is wrapped, so \s* becomes [\t\n...]* and the
                // quantifier still applies to the whole class.
                out += '[';
                out += spelled;
                out += ']';
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            // A ']' first in a bracket expression is a literal.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
            continue;
        }
        // Only an unescaped ']' reaches here, because escaped ones were consumed above.
        if (in_class && c == ']') in_class = false;
        out += c;
    }
    return out;
}

// Strips every leading and trailing '(' or ')' but keeps inner ones: '(a' becomes 'a', 'f(x)'
// becomes 'f(x' and '))' becomes empty.
std::string_view trim_parentheses(std::string_view text) {
    const auto is_parenthesis = [](char c) { return c == '(' || c == ')'; };
    while (!text.empty() && is_parenthesis(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_parenthesis(text.back())) text.remove_suffix(1);
    return text;
}

struct Pattern {
    std::string_view source;
    std::unique_ptr<RE2> regex;
};

// Errors are not logged. A bad pattern still yields an RE2 object whose ok() is false, which
// compiled_patterns checks.
std::unique_ptr<RE2> compile(std::string_view source) {
    RE2::Options options;
    options.set_log_errors(false);
    return std::make_unique<RE2>(spell_unicode_classes(source), options);
}

// Every pattern, compiled once for the life of the process; RE2 objects are safe to share
// between threads.
struct Patterns {
    Pattern call{R"re(([A-Za-z_][\w_]*)\s*\()re", nullptr};
    Pattern use{R"re(^\s*use\s+([\w:]+)(?::\:\{[^}]+\})?;?)re", nullptr};
    Pattern path_call{R"re(([\w_]+)::([\w_]+)\s*\()re", nullptr};
    Pattern from_import{R"re(^\s*from\s+[\w.]+\s+import\s+(.+)$)re", nullptr};
    Pattern named_import{R"re(import\s+\{\s*([^}]+)\s*\}\s+from\s+['"]([^'"]+)['"])re", nullptr};
    Pattern namespace_import{R"re(import\s+\*\s+as\s+(\w+)\s+from\s+['"]([^'"]+)['"])re", nullptr};
    Pattern require{R"re((?:const|var|let)\s+(\w+)\s*=\s*require\(['"](.*?)['"]\))re", nullptr};
    Pattern method_call{R"re(([\w_]+)\.([\w_]+)\s*\()re", nullptr};
    Pattern new_call{R"re(new\s+([A-Za-z_][\w_]*)\s*\()re", nullptr};

    Patterns() {
        for (Pattern* pattern : all()) pattern->regex = compile(pattern->source);
    }

    // The constructor compiles only what this list names, so every member must appear here; one
    // left out would keep its null regex. The array size must match the number of members.
    std::array<Pattern*, 9> all() {
        return {&call, &use, &path_call, &from_import, &named_import, &namespace_import, &require, &method_call,
                &new_call};
    }
};

// The static is built on the first call, and C++ makes that initialisation thread-safe. Every call
// rechecks all the patterns, so a pattern that does not compile fails each extraction, not only
// the first.
Result<const Patterns*> compiled_patterns() {
    static Patterns patterns;
    for (const Pattern* pattern : patterns.all()) {
        if (!pattern->regex->ok()) {
            return fail("Invalid dependency pattern {}: {}", pattern->source, pattern->regex->error());
        }
    }
    return &patterns;
}

// The groups of one match; group 0 is the whole match.
using Groups = std::array<std::string_view, 3>;

bool match_at(const RE2& regex, std::string_view line, std::size_t from, Groups& groups) {
    std::array<re2::StringPiece, std::tuple_size_v<Groups>> pieces;
    // Asks for at most three groups: the whole match and two captures. Slots past the pattern's
    // capture count stay empty views.
    const int count = std::min(regex.NumberOfCapturingGroups() + 1, static_cast<int>(pieces.size()));
    if (!regex.Match(re2::StringPiece(line.data(), line.size()), from, line.size(), RE2::UNANCHORED, pieces.data(),
                     count)) {
        return false;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) groups[i] = std::string_view(pieces[i].data(), pieces[i].size());
    return true;
}

bool first_match(const RE2& regex, std::string_view line, Groups& groups) { return match_at(regex, line, 0, groups); }

// Calls `take(groups)` for every non-overlapping match of `regex` in `line`, left to right.
template <typename Take>
void for_each_match(const RE2& regex, std::string_view line, Take&& take) {
    Groups groups;
    std::size_t from = 0;
    while (from <= line.size() && match_at(regex, line, from, groups)) {
        take(groups);
        // The match's end as an offset into line, found from the view's pointer.
        const auto end = static_cast<std::size_t>(groups[0].data() + groups[0].size() - line.data());
        // Moving on at least one byte keeps an empty match from looping forever. A match ending at
        // 12 resumes at 12; an empty match at 5 resumes at 6.
        from = std::max(end, from + 1);
    }
}

// Only views and a reference are held: line and trimmed point into the caller's text, and refs is
// the caller's vector. A LineScan must not outlive either.
struct LineScan {
    std::string_view line;     // the raw line, seen by every pattern
    std::string_view trimmed;  // the line without its leading white space
    std::uint32_t number;
    std::vector<DependencyRef>& refs;

    void add(std::string_view target, EdgeKind kind) const { refs.push_back({std::string(target), number, kind}); }

    void add_calls(const Patterns& patterns, std::string_view language) const {
        // A line that opens a definition is skipped whole, so Run in 'func Run(x int)' is not
        // recorded. Any call later on that line is skipped too.
        if (is_definition_line(language, trimmed)) return;
        for_each_match(*patterns.call.regex, line, [&](const Groups& g) {
            // g[1] is the name before '(': 'foo' in 'x = foo(1)' is kept, and 'if' in 'if (' is
            // dropped.
            if (!is_call_keyword(language, g[1])) add(g[1], EdgeKind::FunctionCall);
        });
    }
};

void scan_go_line(const Patterns& patterns, const LineScan& scan) { scan.add_calls(patterns, "go"); }

// The last piece of `path` split at every "::" from the left (empty when it ends with "::").
std::string_view last_path_piece(std::string_view path) {
    // Each pass cuts through the next '::', so 'std::collections::HashMap' becomes 'HashMap'.
    for (std::size_t at = path.find("::"); at != std::string_view::npos; at = path.find("::")) path.remove_prefix(at + 2);
    return path;
}

void scan_rust_line(const Patterns& patterns, const LineScan& scan) {
    Groups g;
    // Only the first use on the line is taken. For 'use std::fmt::Display;' the last path piece,
    // 'Display', is recorded.
    if (first_match(*patterns.use.regex, scan.line, g)) {
        scan.add(last_path_piece(g[1]), EdgeKind::Import);
    }
    // Records the name after '::', e.g. 'new' in 'Vec::new('.
    for_each_match(*patterns.path_call.regex, scan.line, [&](const Groups& m) { scan.add(m[2], EdgeKind::FunctionCall); });
    scan.add_calls(patterns, "rust");
}

// Splits the name list at commas. Each piece drops any ' as alias', then surrounding spaces and
// parentheses, so '(a as b, c)' yields 'a' and 'c'. Empty pieces and '*' are skipped.
void add_python_imports(std::string_view names, const LineScan& scan) {
    while (true) {
        const std::size_t comma = names.find(',');
        std::string_view piece = names.substr(0, comma);
        piece = piece.substr(0, piece.find(" as "));
        piece = trim_white_space(trim_parentheses(trim_white_space(piece)));
        if (!piece.empty() && piece != "*") scan.add(piece, EdgeKind::Import);
        if (comma == std::string_view::npos) return;
        names.remove_prefix(comma + 1);
    }
}

void scan_python_line(const Patterns& patterns, const LineScan& scan) {
    Groups g;
    // A 'from X import ...' line records only the imported names and ends the scan of that line.
    if (first_match(*patterns.from_import.regex, scan.line, g)) {
        add_python_imports(g[1], scan);
        return;
    }
    // A plain 'import X' line records nothing at all.
    if (scan.trimmed.starts_with("import ")) return;
    scan.add_calls(patterns, "python");
}

void scan_script_line(const Patterns& patterns, std::string_view language, const LineScan& scan) {
    Groups g;
    // 'import { a, b } from "m"' records 'a' and 'b'; the module path in group 2 is not used.
    if (first_match(*patterns.named_import.regex, scan.line, g)) {
        std::string_view names = g[1];
        while (true) {
            const std::size_t comma = names.find(',');
            scan.add(trim_white_space(names.substr(0, comma)), EdgeKind::Import);
            if (comma == std::string_view::npos) break;
            names.remove_prefix(comma + 1);
        }
    }
    // Namespace and require forms record the local binding name, e.g. 'fs' for 'const fs =
    // require("fs")'.
    if (first_match(*patterns.namespace_import.regex, scan.line, g)) scan.add(g[1], EdgeKind::Import);
    if (first_match(*patterns.require.regex, scan.line, g)) scan.add(g[1], EdgeKind::Import);
    // 'console.log(' records 'log', and 'new Foo(' records Foo as a type reference. Both run
    // before the definition check, so they are kept even on a function line.
    for_each_match(*patterns.method_call.regex, scan.line, [&](const Groups& m) { scan.add(m[2], EdgeKind::FunctionCall); });
    for_each_match(*patterns.new_call.regex, scan.line, [&](const Groups& m) { scan.add(m[1], EdgeKind::TypeReference); });
    if (is_definition_line(language, scan.trimmed)) return;
    for_each_match(*patterns.call.regex, scan.line, [&](const Groups& m) {
        if (m[1] != "new" && !is_call_keyword(language, m[1])) scan.add(m[1], EdgeKind::FunctionCall);
    });
}

bool is_script_language(std::string_view language) { return language == "typescript" || language == "javascript"; }

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

bool is_any_of(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::ranges::find(words, text) != words.end();
}

}  // namespace

// Matches literal, case-sensitive prefixes only. Go methods count too, since 'func (r T) Name('
// also starts with 'func '.
bool is_definition_line(std::string_view language, std::string_view line) {
    if (language == "go") return line.starts_with("func ");
    if (language == "rust") return starts_with_any(line, {"fn ", "pub fn ", "pub(crate) fn ", "async fn ", "pub async fn "});
    if (language == "python") return starts_with_any(line, {"def ", "async def ", "class "});
    if (is_script_language(language)) {
        return starts_with_any(line, {"function ", "async function ", "export function ", "export async function "});
    }
    return false;
}

bool is_call_keyword(std::string_view language, std::string_view name) {
    // These shared control words are checked for every language, so a language without its own
    // list rejects only these six.
    if (is_any_of(name, {"if", "for", "while", "switch", "return", "catch"})) return true;
    if (language == "go") return is_any_of(name, {"go", "func", "defer", "range", "select"});
    if (language == "rust") return is_any_of(name, {"fn", "let", "mut", "loop", "impl", "match"});
    if (language == "python") {
        return is_any_of(name, {"del", "elif", "with", "raise", "yield", "print", "assert", "except", "lambda"});
    }
    if (is_script_language(language)) return is_any_of(name, {"do", "else", "await", "super", "typeof", "function"});
    return false;
}

// Must agree with the dispatch in extract_dependencies, whose last branch takes every other
// accepted language as script.
bool has_dependency_rules(std::string_view language) {
    return language == "go" || language == "rust" || language == "python" || is_script_language(language);
}

Result<std::vector<DependencyRef>> extract_dependencies(std::string_view language, std::string_view text) {
    // Other languages return before the patterns are compiled, so they never fail.
    if (!has_dependency_rules(language)) return std::vector<DependencyRef>{};
    auto patterns = compiled_patterns();
    if (!patterns) return fail(patterns.error());

    std::vector<DependencyRef> refs;
    std::uint32_t number = 0;
    // Numbers start at 1 and count every line split_lines yields, blank ones included.
    for (const std::string_view line : split_lines(text)) {
        const LineScan scan{line, trim_leading_white_space(line), ++number, refs};
        if (language == "go") {
            scan_go_line(**patterns, scan);
        } else if (language == "rust") {
            scan_rust_line(**patterns, scan);
        } else if (language == "python") {
            scan_python_line(**patterns, scan);
        } else {
            // Only typescript and javascript reach this branch, since has_dependency_rules
            // admitted nothing else.
            scan_script_line(**patterns, language, scan);
        }
    }
    return refs;
}

}  // namespace vesk
