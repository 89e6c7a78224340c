/*
 * Tests the gitignore-style matcher. parse_ignore_pattern turns one line into an IgnorePattern or
 * into nothing. pattern_matches and wildcard_matches test a parsed glob against a path and its
 * last component. IgnoreList::parse and match combine lines so that the last matching line
 * decides. Table-driven cases pin parsing and matching, CPU-timed cases bound the work on hostile
 * globs, and an oracle suite compares IgnoreList::match with the verdict of git check-ignore in a
 * temporary repository.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "indexer/ignore_pattern.hpp"
#include "support/case_names.hpp"
#include "support/cpu_time.hpp"
#include "support/git_process.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

// An expected value of nullopt means the line yields no pattern, as for a blank line, a comment, a
// bare "!" or a bare "/".
struct ParseCase {
    std::string line;
    std::optional<IgnorePattern> expected;
};

class ParseIgnorePatternTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseIgnorePatternTest, ReadsOneLineAsGitDoes) {
    EXPECT_EQ(parse_ignore_pattern(GetParam().line), GetParam().expected) << GetParam().line;
}

// Fields are in aggregate order. The table shows that a trailing slash is stripped and sets
// directory_only, while any other slash clears name_only: "/root.txt" becomes glob "root.txt" with
// name_only false, and "doc/sub/" becomes "doc/sub", directory-only and anchored.
IgnorePattern pattern(std::string glob, bool negated, bool directory_only, bool name_only) {
    return IgnorePattern{std::move(glob), negated, directory_only, name_only};
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseIgnorePatternTest,
    ::testing::Values(ParseCase{"", std::nullopt}, ParseCase{"# comment", std::nullopt},
                      ParseCase{"   ", std::nullopt}, ParseCase{"!", std::nullopt}, ParseCase{"/", std::nullopt},
                      ParseCase{"*.log", pattern("*.log", false, false, true)},
                      ParseCase{"\\#hash", pattern("\\#hash", false, false, true)},
                      ParseCase{"!keep.txt", pattern("keep.txt", true, false, true)},
                      ParseCase{"\\!bang", pattern("\\!bang", false, false, true)},
                      ParseCase{"build/", pattern("build", false, true, true)},
                      ParseCase{"!build/", pattern("build", true, true, true)},
                      ParseCase{"/root.txt", pattern("root.txt", false, false, false)},
                      ParseCase{"doc/*.txt", pattern("doc/*.txt", false, false, false)},
                      ParseCase{"doc/sub/", pattern("doc/sub", false, true, false)},
                      ParseCase{"trail   ", pattern("trail", false, false, true)},
                      ParseCase{"space\\ ", pattern("space\\ ", false, false, true)},
                      ParseCase{"two\\  ", pattern("two\\ ", false, false, true)},
                      ParseCase{"tab\t", pattern("tab\t", false, false, true)},
                      ParseCase{"lone\\", pattern("lone\\", false, false, true)},
                      ParseCase{std::string("nul\0rest", 8), pattern("nul", false, false, true)}),
    testing::NumberedCase<&ParseCase::line>());

struct MatchCase {
    std::string line;
    std::string path;
    bool is_dir;
    bool expected;
};

class PatternMatchesTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatchesTest, MatchesAsGitDoes) {
    const auto& c = GetParam();
    // Every line in the match table must parse, so a parse failure stops the case instead of
    // comparing against a missing pattern.
    const auto parsed = parse_ignore_pattern(c.line);
    ASSERT_TRUE(parsed) << c.line;
    // The name is the last path component, as a tree walk would pass it: "deep/er/a.log" gives
    // "a.log", and a path with no slash is its own name.
    const auto slash = c.path.rfind('/');
    const std::string name = slash == std::string::npos ? c.path : c.path.substr(slash + 1);
    EXPECT_EQ(pattern_matches(*parsed, c.path, name, c.is_dir), c.expected) << c.line << " vs " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternMatchesTest,
    ::testing::Values(
        // A name pattern matches at any depth; a pattern with a slash is anchored.
        MatchCase{"*.log", "a.log", false, true}, MatchCase{"*.log", "deep/er/a.log", false, true},
        MatchCase{"*.log", "a.log.txt", false, false}, MatchCase{"/root.txt", "root.txt", false, true},
        MatchCase{"/root.txt", "d/root.txt", false, false}, MatchCase{"sub/f", "sub/f", false, true},
        MatchCase{"sub/f", "x/sub/f", false, false}, MatchCase{"doc/*.txt", "doc/a.txt", false, true},
        MatchCase{"doc/*.txt", "doc/sub/a.txt", false, false},
        // Directory-only patterns.
        MatchCase{"build/", "build", true, true}, MatchCase{"build/", "build", false, false},
        MatchCase{"build/", "x/build", true, true}, MatchCase{"a/build/", "a/build", true, true},
        // Double stars.
        MatchCase{"**/c", "c", false, true}, MatchCase{"**/c", "x/y/c", false, true},
        MatchCase{"a/**/b", "a/b", false, true}, MatchCase{"a/**/b", "a/x/y/b", false, true},
        MatchCase{"a/**/b", "a/xb", false, false}, MatchCase{"d/**", "d/e/f", false, true},
        MatchCase{"d/**", "d", true, false}, MatchCase{"x**y/z", "xay/z", false, true},
        MatchCase{"x**y/z", "xa/y/z", false, false}, MatchCase{"**", "any/thing", false, true},
        // Single-character wildcards and classes.
        MatchCase{"a?c", "abc", false, true}, MatchCase{"a/?/c", "a///c", false, false},
        MatchCase{"[abc].txt", "b.txt", false, true}, MatchCase{"[abc].txt", "d.txt", false, false},
        MatchCase{"[!x]y", "zy", false, true}, MatchCase{"[!x]y", "xy", false, false},
        MatchCase{"[^x]y", "xy", false, false}, MatchCase{"[a-c]z", "bz", false, true},
        MatchCase{"[a-c]z", "dz", false, false}, MatchCase{"[]]x", "]x", false, true},
        MatchCase{"[[:digit:]]n", "7n", false, true}, MatchCase{"[[:digit:]]n", "an", false, false},
        MatchCase{"[[:upper:][:punct:]]", "-", false, true}, MatchCase{"[[:bogus:]]", "b", false, false},
        MatchCase{"[unclosed", "[unclosed", false, false}, MatchCase{"a[/]b", "a/b", false, false},
        // Escapes.
        MatchCase{"\\*star", "*star", false, true}, MatchCase{"\\*star", "xstar", false, false},
        MatchCase{"\\#hash", "#hash", false, true}, MatchCase{"space\\ ", "space ", false, true},
        MatchCase{"lone\\", "lone\\", false, false}, MatchCase{"[\\]]", "]", false, true},
        // Matching is case-sensitive.
        MatchCase{"README", "readme", false, false}),
    (testing::NumberedCase<&MatchCase::line, &MatchCase::path>()));

TEST(IgnoreListTest, LastMatchingLineDecides) {
    // The text opens with a UTF-8 byte-order mark and ends its first line with CRLF. The first
    // case shows both are dropped, so "*.log" still matches. The commented "# *.txt" adds no rule,
    // so a.txt gets None.
    const IgnoreList list = IgnoreList::parse("\xEF\xBB\xBF*.log\r\n!keep.log\nkeep.log.bak\n# *.txt\n");
    EXPECT_EQ(list.match("a.log", "a.log", false), IgnoreMatch::Ignore);
    EXPECT_EQ(list.match("keep.log", "keep.log", false), IgnoreMatch::Keep);
    EXPECT_EQ(list.match("keep.log.bak", "keep.log.bak", false), IgnoreMatch::Ignore);
    EXPECT_EQ(list.match("a.txt", "a.txt", false), IgnoreMatch::None);

    // Order alone decides: the negation comes first here, so the later "*.log" overrides it.
    const IgnoreList reversed = IgnoreList::parse("!keep.log\n*.log\n");
    EXPECT_EQ(reversed.match("keep.log", "keep.log", false), IgnoreMatch::Ignore);
    // A list made only of comments and blank lines is empty.
    EXPECT_TRUE(IgnoreList::parse("# only\n\n").empty());
}

TEST(IgnorePatternTest, HostilePatternsFinishQuickly) {
    // The text holds 4000 'a' characters and no 'b', so both globs must fail. They fail only after
    // the stars have been tried against many splits of the text.
    const std::string text(4000, 'a');
    EXPECT_FALSE(wildcard_matches("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", text, true));
    EXPECT_FALSE(wildcard_matches("**/**/**/**/**/**/**/**/**/b", text, true));
}

// Concatenates piece times times; zero gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Globs whose stars can split a deep path in a number of ways that grows exponentially with the
// glob, or whose "**/" copies each took one more level of recursion.
struct HostileGlobCase {
    std::string name;
    std::string glob;
    std::string path;
};

class HostileGlobTest : public ::testing::TestWithParam<HostileGlobCase> {};

TEST_P(HostileGlobTest, MatchesInBoundedWork) {
    const auto& c = GetParam();
    // Measures CPU time of the calling thread rather than wall time, so a busy machine does not
    // count against the 250 ms limit.
    const std::chrono::nanoseconds started = testing::thread_cpu_time();
    EXPECT_FALSE(wildcard_matches(c.glob, c.path, true));
    EXPECT_LT(testing::thread_cpu_time() - started, std::chrono::milliseconds(250));
}

INSTANTIATE_TEST_SUITE_P(
    Globs, HostileGlobTest,
    ::testing::Values(
        HostileGlobCase{"RepeatedDoubleStarsThenStars", repeated("**/", 30) + "*a*a*a*a*a*a*a*a*c",
                        repeated("aaaaaaaa/", 8) + "aaaaaaab.txt"},
        HostileGlobCase{"DoubleStarsBetweenFolders", repeated("**/a/", 24) + "c", repeated("a/", 60) + "b"},
        HostileGlobCase{"DoubleStarsPastAnyStack", repeated("**/", 200000) + "c", repeated("a/", 100) + "b"}),
    testing::NamedCase());

// The same patterns judged by git itself, over entries that exist on disk so git can tell
// directories from files. Entries below a directory git ignores are left out: the walk never
// reaches them.
struct OracleCase {
    std::string gitignore;
    // Directories are created empty and files hold "x"; the slash is stripped before the path is
    // stored or passed to git.
    std::vector<std::string> entries;  // a trailing '/' makes a directory
};

class IgnoreListOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(IgnoreListOracleTest, AgreesWithGitCheckIgnore) {
    const auto& c = GetParam();
    testing::TempWorkspace home;
    testing::TempWorkspace ws;
    // run_git is also given the path of a second, empty workspace. A failed init is taken to mean
    // git is missing, so the test is skipped instead of failed.
    if (!testing::run_git({"-C", ws.str(), "init", "-q"}, home.str())) GTEST_SKIP() << "git is not available";
    ws.write(".gitignore", c.gitignore);
    // --no-index checks patterns without consulting git's index. -v prints the matching source,
    // line and pattern, and -n also lists paths that match nothing, so each entry gets one output
    // line. "--" keeps entries such as "!bang" from being read as options.
    std::vector<std::string> args = {"-C", ws.str(), "check-ignore", "--no-index", "-v", "-n", "--"};
    std::map<std::string, bool> is_dir;
    for (std::string entry : c.entries) {
        const bool dir = entry.ends_with('/');
        if (dir) entry.pop_back();
        if (dir) {
            std::filesystem::create_directories(ws.path() / entry);
        } else {
            ws.write(entry, "x");
        }
        is_dir[entry] = dir;
        args.push_back(entry);
    }
    const auto out = testing::run_git(args, home.str());
    ASSERT_TRUE(out);
    // Each line reads "source:line:pattern<TAB>path", or "::<TAB>path" when nothing matches.
    std::map<std::string, IgnoreMatch> git_says;
    std::size_t start = 0;
    // A final line without a newline is still read: find returns npos, substr takes the rest, and
    // start jumps to the end.
    while (start < out->size()) {
        const auto end = out->find('\n', start);
        const std::string line = out->substr(start, end - start);
        start = end == std::string::npos ? out->size() : end + 1;
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // The pattern lies between the second colon and the tab. For "::\tpath" it is empty,
        // meaning no match. For ".gitignore:2:!keep.log\tkeep.log" it starts with '!', so a
        // negation matched and the verdict is Keep.
        const auto second_colon = line.find(':', line.find(':') + 1);
        const std::string pattern_text = line.substr(second_colon + 1, tab - second_colon - 1);
        git_says[line.substr(tab + 1)] = pattern_text.empty()           ? IgnoreMatch::None
                                         : pattern_text.starts_with('!') ? IgnoreMatch::Keep
                                                                         : IgnoreMatch::Ignore;
    }
    // Keys are paths, so a missing or repeated output line makes the counts differ.
    ASSERT_EQ(git_says.size(), is_dir.size()) << *out;
    const IgnoreList list = IgnoreList::parse(c.gitignore);
    for (const auto& [path, dir] : is_dir) {
        bool below_ignored = false;
        // Each ancestor prefix is checked: "d/f/g" looks at "d" and then "d/f". A prefix that is
        // not itself an entry is inserted by operator[] as None, so only listed ancestor
        // directories can exclude a path.
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            below_ignored = below_ignored || git_says[path.substr(0, slash)] == IgnoreMatch::Ignore;
        }
        if (below_ignored) continue;
        const auto slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        EXPECT_EQ(list.match(path, name, dir), git_says[path]) << "path " << path << " with\n" << c.gitignore;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, IgnoreListOracleTest,
    ::testing::Values(
        OracleCase{"*.log\n!keep.log\n", {"a.log", "keep.log", "dir/b.log", "dir/keep.log", "x.txt"}},
        OracleCase{"/root.txt\nsub/file.txt\n", {"root.txt", "d/root.txt", "sub/file.txt", "d/sub/file.txt"}},
        OracleCase{"build/\n", {"build/", "x/build/", "y/build", "build2/"}},
        OracleCase{"a/**/b\n**/c\nd/**\n", {"a/b", "a/x/b", "a/x/y/b", "a/xb", "c", "q/c", "d/", "d/e", "d/f/g"}},
        OracleCase{"[abc].txt\n[!x]y.txt\n[a-c]z\n[[:digit:]]n\n[]]q\n",
                   {"a.txt", "d.txt", "zy.txt", "xy.txt", "bz", "dz", "7n", "an", "]q"}},
        OracleCase{"\\#hash\n\\!bang\nspace\\ \ntrail   \n", {"#hash", "!bang", "space ", "space", "trail"}},
        OracleCase{"foo*bar\n*.o\n**foo\na?c\n", {"foobar", "fooXbar", "x.o", "o", "afoo", "abc", "ac"}},
        OracleCase{"doc/*.txt\n", {"doc/a.txt", "doc/sub/b.txt", "x/doc/a.txt"}},
        OracleCase{"*\n!*/\n!*.c\n", {"a.c", "a.h", "d/", "d/b.c", "d/b.h"}},
        OracleCase{"*.txt\n!/d/\n/d/*.txt\n!/d/keep.txt\n", {"a.txt", "d/", "d/x.txt", "d/keep.txt", "e/d/x.txt"}},
        OracleCase{"**/**/**/*a*a*c\n**/**/x/**/**/y\n",
                   {"aac", "d/aac", "d/e/bab/cac", "d/ac", "ca/aa/c", "x/y", "p/x/q/y", "x/p/q/y", "xy", "p/x"}},
        OracleCase{"**/a/**/a/**/b\n!**/**/keep/**/**/b\n",
                   {"a/a/b", "a/x/a/y/b", "a/b", "x/a/a/b", "a/keep/a/b", "keep/a/a/b", "a/a/keep/b"}}),
    testing::NumberedCase<&OracleCase::gitignore>());

}  // namespace
}  // namespace vesk
