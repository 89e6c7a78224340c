/*
 * Table tests for the Unicode helpers: trimming White_Space, the upper-case rule, whole-text
 * lowering, splitting into letter-and-number runs, and the first-character number check. Malformed
 * UTF-8 is never treated as white space or as part of a word. It stops trimming where it sits and
 * cuts runs apart.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.hpp"

namespace vesk {
namespace {

// The input, then the expected result of trimming both ends, only the front and only the back.
struct TrimCase {
    std::string_view text;
    std::string_view both;
    std::string_view leading;
    std::string_view trailing;
};

// U+3000 IDEOGRAPHIC SPACE and U+0085 NEXT LINE are White_Space; U+200B ZERO WIDTH SPACE is not.
TEST(UnicodeTextTest, TrimsWhiteSpaceAndStopsAtMalformedBytes) {
    // Bytes that do not decode stop trimming on that side, so a space beyond them stays. A
    // malformed sequence is kept as it is, never dropped.
    const TrimCase cases[] = {
        {"", "", "", ""},
        {" \t\n", "", "", ""},
        {"\xE3\x80\x80 a b\xC2\x85", "a b", "a b\xC2\x85", "\xE3\x80\x80 a b"},
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
        {" \xE3\x80 ", "\xE3\x80", "\xE3\x80 ", " \xE3\x80"},
        {" \x85", "\x85", "\x85", " \x85"},
        {"a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80"},
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
        EXPECT_EQ(trim_leading_white_space(c.text), c.leading) << c.text;
        EXPECT_EQ(trim_trailing_white_space(c.text), c.trailing) << c.text;
    }
}

// U+216B, which the comment further down gives as a number (Nl), counts as upper case, so the rule
// reaches beyond letters. The second list holds characters that must not count.
TEST(UnicodeCaseTest, UpperCaseRule) {
    for (char32_t c : {U'A', U'Z', U'\u00C0', U'\u00DE', U'\u0130', U'\u03A3', U'\u1E9E', U'\u216B'}) {
        EXPECT_TRUE(is_upper_case(c)) << static_cast<std::uint32_t>(c);
    }
    for (char32_t c : {U'a', U'0', U'_', U'@', U'[', U'\u00B5', U'\u00DF', U'\u00D7', U'\u01C5', U'\u65E5'}) {
        EXPECT_FALSE(is_upper_case(c)) << static_cast<std::uint32_t>(c);
    }
}

// Lowering sees the whole text: a sigma ending a word lowers differently from one inside it, and
// one character may lower to two.
TEST(UnicodeCaseTest, LowersWholeTextWithContext) {
    EXPECT_EQ(to_lower_case("HeLLo ΣΟΦΟΣ ΟΔΟΣ."), "hello σοφος οδος.");
    EXPECT_EQ(to_lower_case("İ"), "i\u0307");
    EXPECT_EQ(to_lower_case(""), "");
}

// The input, whether '_' joins a run, and the runs expected in order.
struct RunsCase {
    std::string_view text;
    bool underscore_joins;
    std::vector<std::string_view> runs;
};

// U+216B ROMAN NUMERAL TWELVE is Nl, U+00B2 SUPERSCRIPT TWO is No, U+0663 ARABIC-INDIC DIGIT
// THREE is Nd; U+00B7 MIDDLE DOT and U+2014 EM DASH are neither letters nor numbers.
TEST(AlphanumericRunsTest, SplitsAtEverySeparatorAndMalformedByte) {
    // A run ends at any character that is neither alphabetic nor a number, and at any malformed
    // byte, which joins no run. A cut-off sequence at the end yields nothing. With
    // underscore_joins, '_' belongs to runs, even at their edges.
    const RunsCase cases[] = {
        {"", false, {}},
        {"--", false, {}},
        {"snake_case word", false, {"snake", "case", "word"}},
        {"snake_case word", true, {"snake_case", "word"}},
        {"_lead_", true, {"_lead_"}},
        {"caf\xC3\xA9\xC2\xB7x\xE2\x80\x94y", false, {"caf\xC3\xA9", "x", "y"}},
        {"\xE2\x85\xAB\xC2\xB2\xD9\xA3 n", false, {"\xE2\x85\xAB\xC2\xB2\xD9\xA3", "n"}},
        {"ab\xFF" "cd", false, {"ab", "cd"}},
        {"ab\xE3\x80" "cd", false, {"ab", "cd"}},
        {"ab\xE3\x80", false, {"ab"}},
        {"\xC3", false, {}},
    };
    for (const RunsCase& c : cases) {
        EXPECT_EQ(split_alphanumeric_runs(c.text, c.underscore_joins), c.runs) << c.text << " " << c.underscore_joins;
    }
}

// Characters of every number category count next to alphabetic ones. '_', white space and the
// separators named above do not.
TEST(AlphanumericRunsTest, AlphabeticAndNumberCategoriesCount) {
    for (char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u0663', U'\u00B2', U'\u216B', U'\u65E5', U'\u0345'}) {
        EXPECT_TRUE(is_unicode_alphanumeric(c)) << static_cast<std::uint32_t>(c);
    }
    for (char32_t c : {U'_', U' ', U'-', U'\u00B7', U'\u2014', U'\u3000', U'\u200B', U'\U0001F600'}) {
        EXPECT_FALSE(is_unicode_alphanumeric(c)) << static_cast<std::uint32_t>(c);
    }
}

// Only the first decoded character matters. A leading space or malformed byte gives false even if
// a digit follows, and an empty text gives false.
TEST(StartsWithNumberTest, LooksAtTheFirstCharacterOnly) {
    const std::pair<std::string_view, bool> cases[] = {
        {"1. item", true},          {"\xD9\xA3 three", true}, {"\xE2\x85\xAB", true},
        {"\xC2\xBD half", true},    {"a1", false},            {"", false},
        {" 1", false},              {"\xE3\x80", false},      {"\xFF" "1", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(starts_with_number(text), expected) << text;
}

}  // namespace
}  // namespace vesk
