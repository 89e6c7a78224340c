/*
 * Tests the budget rules that decide how much of each candidate file goes into the context.
 * factored_tokens shrinks a token count by compression level. select_compression_level picks the
 * first level whose factored total fits the budget. pack_pivot_files then keeps files in order
 * while they fit. The rest covers the savings and cost strings and the per-file level overrides
 * matched by path, name or wildcard. Candidates are built from bare token counts, so every case
 * reads as numbers in and paths or levels out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline/budget.hpp"
#include "pipeline/rules.hpp"

namespace vesk {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Names the candidates f0, f1, ... in input order, each carrying the given token count.
std::vector<PivotCandidate> candidates_of(const std::vector<std::uint64_t>& tokens) {
    std::vector<PivotCandidate> candidates;
    for (std::size_t i = 0; i < tokens.size(); ++i) candidates.push_back({fmt::format("f{}", i), 1, tokens[i]});
    return candidates;
}

std::vector<std::string> paths_of(const std::vector<PivotCandidate>& candidates) {
    std::vector<std::string> paths;
    for (const auto& candidate : candidates) paths.push_back(candidate.path);
    return paths;
}

// Level 1 multiplies by 0.7 and level 2 by 0.25, truncating toward zero: 4 at level 2 gives 1, and
// 3 gives 0. Level 0 and any level outside 0 to 2 return the count unchanged.
TEST(FactoredTokensTest, TruncatesTheFloatProduct) {
    struct Case {
        std::uint64_t tokens;
        std::int64_t level;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {90, 1, 62},  // 90 * 0.7 is 62.99999999999999 in binary
        {10, 1, 7},       {1, 1, 0},   {6000, 1, 4200}, {3, 2, 0},   {4, 2, 1},  {6000, 2, 1500},
        {90, 0, 90},      {90, 5, 90}, {90, -1, 90},    {kMax, 0, kMax},
        {kMax, 1, 12912720851596685312ull},  // 2^64 * 0.7, rounded to a double
    };
    for (const Case& c : cases) {
        EXPECT_EQ(factored_tokens(c.tokens, c.level), c.expected) << c.tokens << " at " << c.level;
    }
}

// Without an explicit level, levels 0, 1 and 2 are tried in turn and the first whose factored sum
// fits the budget is taken, falling back to 2. The second member is true only when that search
// settled above 0. An explicit level, even an out-of-range or negative one, comes back as given
// with false.
TEST(SelectCompressionLevelTest, FirstLevelThatFits) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> tokens;
        std::uint64_t budget;
        std::optional<std::int64_t> explicit_level;
        LevelChoice expected;
    };
    // For {6000, 6000} in 3000, level 0 sums 12000 and level 1 sums 8400, while level 2 gives 1500
    // + 1500 = 3000 and fits exactly. In the last case a wrapping sum of two kMax would be kMax -
    // 1 and pass, and the level 1 sum would wrap too; saturation keeps both over budget.
    const Case cases[] = {
        {"no candidates", {}, 0, std::nullopt, {0, false}},
        {"full fits exactly", {6000, 2000}, 8000, std::nullopt, {0, false}},
        {"compact fits: 4200 + 2100 + 350", {6000, 3000, 500}, 8000, std::nullopt, {1, true}},
        {"skeleton fits", {6000, 6000}, 3000, std::nullopt, {2, true}},
        {"nothing fits", {6000, 6000}, 10, std::nullopt, {2, true}},
        {"explicit level is never adjusted", {6000, 6000}, 10, 0, {0, false}},
        {"explicit level out of range", {1}, 8000, 5, {5, false}},
        {"explicit negative level", {}, 8000, -1, {-1, false}},
        {"sums saturate: a wrapped full sum would fit", {kMax, kMax}, kMax - 1, std::nullopt, {2, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(select_compression_level(candidates_of(c.tokens), c.budget, c.explicit_level), c.expected) << c.name;
    }
}

TEST(PackPivotFilesTest, SkipsWhatDoesNotFitAndGoesOn) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> tokens;
        std::int64_t level;
        std::uint64_t budget;
        std::vector<std::string> kept;
    };
    // Each file is kept when its factored size fits what is left, otherwise it is skipped and
    // packing goes on. For 500, 9000, 7000, 400 in 8000: 500 leaves 7500, 9000 is skipped, 7000
    // leaves 500 and 400 fits. At level 2 with budget 0, tokens 1 and 2 factor to 0 and are kept
    // while 4 factors to 1.
    const Case cases[] = {
        {"all fit", {6000, 3000, 500}, 1, 8000, {"f0", "f1", "f2"}},
        {"large one skipped, smaller later one kept", {500, 9000, 7000, 400}, 0, 8000, {"f0", "f2", "f3"}},
        {"skipped then the last fits the rest", {5000, 4000, 3000}, 0, 8000, {"f0", "f2"}},
        {"zero budget keeps what factors to 0", {1, 2, 4}, 2, 0, {"f0", "f1"}},
        {"zero budget at level 1", {1, 2}, 1, 0, {"f0"}},
        {"out-of-range level packs at full size", {5000, 4000}, 5, 8000, {"f0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths_of(pack_pivot_files(candidates_of(c.tokens), c.level, c.budget)), c.kept) << c.name;
    }
}

TEST(FormatSavingsTest, RoundsTheFloatHalfToEven) {
    struct Case {
        std::uint64_t saved;
        std::uint64_t full;
        const char* expected;
    };
    // The percentage is saved / full × 100, rounded to even at a half. 1/8 is 12.5 and gives 12,
    // 3/8 is 37.5 and gives 38, 3/200 and 5/200 are 1.5 and 2.5 and both give 2, and 199/200 is
    // 99.5 and gives 100. A full total of 0 yields 0%.
    const Case cases[] = {
        {1, 8, "12%"},   {3, 8, "38%"},   {5, 8, "62%"},   {7, 8, "88%"},    {1, 200, "0%"},  // 0.005f * 100 is 0.5
        {3, 200, "2%"},  {5, 200, "2%"},  {199, 200, "100%"}, {1, 3, "33%"}, {2, 3, "67%"},
        {0, 5, "0%"},    {5, 5, "100%"},  {0, 0, "0%"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_savings(c.saved, c.full), c.expected) << c.saved << "/" << c.full;
}

TEST(FormatEstimatedCostTest, RoundsTheFloatHalfToEven) {
    struct Case {
        std::uint64_t tokens;
        const char* expected;
    };
    // At $3.00 per million tokens, 8000 tokens cost 0.024 and print $0.02. 1666 and 1667 tokens
    // fall on either side of half a cent, at 0.004998 and 0.005001.
    const Case cases[] = {
        {0, "$0.00"},       {8000, "$0.02"},     {1000000, "$3.00"},  {5000, "$0.02"},
        {1666, "$0.00"},    {1667, "$0.01"},     {125000, "$0.38"},   // exactly 0.375
        {375000, "$1.12"},  {875000, "$2.62"},   // exactly 1.125 and 2.625
    };
    for (const Case& c : cases) EXPECT_EQ(format_estimated_cost(c.tokens), c.expected) << c.tokens;
}

TEST(FileTypeKeyTest, ExtensionOfTheLastComponent) {
    struct Case {
        const char* path;
        std::string expected;
    };
    const Case cases[] = {
        {"src/main.rs", "rs"},  {"a.b.ts", "ts"},           {"note.", ""},
        {"README", "unknown"},  {".gitignore", "unknown"},  {"dir.d/Makefile", "unknown"},
        {"win\\path.go", "go"}, {"..", "unknown"},          {"x.\xff", "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_type_key(c.path), c.expected) << c.path;
}

// A literal rule equal to the whole path wins first, then one equal to the last component, then
// the best wildcard. A wildcard has a single * at its start or end, and any other * is an ordinary
// character. Among matching wildcards the longer literal part wins and a tie goes to the
// byte-smaller key, so "*bc" beats "ab*" because * sorts before a. The second member of FileLevel
// is true only when the result differs from the global level.
TEST(ResolveFileLevelTest, PathThenNameThenBestWildcard) {
    struct Case {
        const char* name;
        CompressionRules rules;
        const char* path;
        std::int64_t global;
        FileLevel expected;
    };
    const Case cases[] = {
        {"no rules", {}, "src/main.rs", 1, {1, false}},
        {"no match", {{"*.md", 0}}, "src/main.rs", 1, {1, false}},
        {"longer literal wins over *", {{"*.rs", 2}, {"*", 0}}, "main.rs", 1, {2, true}},
        {"equal literals: smaller key wins", {{"ab*", 0}, {"*bc", 2}}, "abc", 1, {2, true}},
        {"inner star is literal", {{"a*c", 0}}, "abc", 1, {1, false}},
        {"inner star matches itself", {{"a*c", 0}}, "a*c", 1, {0, true}},
        {"later star after a leading one is literal", {{"**.rs", 0}}, "x.rs", 1, {1, false}},
        {"path beats name", {{"src/main.rs", 2}, {"main.rs", 0}}, "src/main.rs", 1, {2, true}},
        {"name beats wildcard", {{"main.rs", 0}, {"*.rs", 2}}, "src/main.rs", 1, {0, true}},
        {"backslash separates too", {{"main.rs", 0}}, "src\\main.rs", 1, {0, true}},
        {"prefix wildcard", {{"test_*", 2}}, "tests/test_auth.py", 0, {2, true}},
        {"same level as global is no change", {{"*.rs", 1}}, "main.rs", 1, {1, false}},
        {"any rule differs from an out-of-range global", {{"*", 2}}, "main.rs", 5, {2, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_file_level(c.path, c.rules, c.global), c.expected) << c.name;
}

TEST(MatchCompressionRulesTest, YieldsOnlyMatchingWildcards) {
    // Only wildcard rules that match come back: the literal "main.rs" is left out, and so is
    // "m*s", whose inner star is literal.
    const CompressionRules rules = {{"*", 0}, {"*.rs", 1}, {"main*", 2}, {"main.rs", 0}, {"m*s", 1}};
    EXPECT_EQ(match_compression_rules(rules, "main.rs"),
              (std::vector<std::pair<std::string, int>>{{"*", 0}, {"*.rs", 1}, {"main*", 2}}));
}

}  // namespace
}  // namespace vesk
