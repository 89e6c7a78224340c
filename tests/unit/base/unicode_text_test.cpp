/*
 * Runs the White_Space trimming table against the unicode_text helpers, and checks lossy UTF-8
 * conversion, where the replacement character r stands in for bad bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/unicode_text.hpp"
#include "base/utf8.hpp"

namespace vesk {
namespace {

struct TrimCase {
    std::string_view text;
    std::string_view both;
    std::string_view leading;
    std::string_view trailing;
};

// U+3000 IDEOGRAPHIC SPACE and U+0085 NEXT LINE are White_Space; U+200B ZERO WIDTH SPACE is not.
TEST(UnicodeTextTest, TrimsWhiteSpaceAndStopsAtMalformedBytes) {
    // The same cases as the trimming table for the Unicode helpers: trimming stops at malformed
    // bytes and keeps them.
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

// A cut-off but well-started sequence becomes one replacement. Bytes that could never begin a
// valid sequence give one replacement each, hence the cases with three.
TEST(Utf8LossyTest, EachMaximalMalformedSubpartBecomesOneReplacement) {
    const std::string_view r = "\xEF\xBF\xBD";
    const std::pair<std::string_view, std::string> cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"\xE2\x82" "a", std::string(r) + "a"},
        {"\xF0\x9F\x98", std::string(r)},
        {"\xE0\x80\xAF", std::string(r) + std::string(r) + std::string(r)},
        {"\xED\xA0\x80", std::string(r) + std::string(r) + std::string(r)},
        {"\xC0\xFF\x80", std::string(r) + std::string(r) + std::string(r)},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(to_utf8_lossy(bytes), text) << bytes;
}

}  // namespace
}  // namespace vesk
