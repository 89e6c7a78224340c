/*
 * Tests the UTF-8 helpers: the ASCII check at every length and position, lossy repair with one
 * replacement per maximal ill-formed subpart, and taking the first line of a text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.hpp"

namespace vesk {
namespace {

// Eight bytes are looked at together, so a byte of 0x80 or more is tried at every place of
// texts longer and shorter than eight.
TEST(IsAsciiTest, AnyHighByteAnywhere) {
    EXPECT_TRUE(is_ascii(""));
    // Lengths 1 to 20 cover texts shorter than one eight-byte block, exactly one, and longer with
    // a tail. 0x7F is the highest ASCII byte and 0x80 the lowest non-ASCII one.
    for (std::size_t length = 1; length <= 20; ++length) {
        const std::string plain(length, '\x7f');
        EXPECT_TRUE(is_ascii(plain)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string text = plain;
            text[at] = '\x80';
            EXPECT_FALSE(is_ascii(text)) << length << " at " << at;
        }
    }
}

// One replacement for a cut-off sequence, one per byte for bytes that never start a valid one.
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

// Only a CR directly before the first LF is removed. A CR elsewhere, or one at the end with no LF,
// stays in the line.
TEST(FirstLineTest, EndsAtTheFirstLineFeedWithoutItsCarriageReturn) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"one", "one"},     {"one\ntwo", "one"}, {"one\r\ntwo", "one"},
        {"\n", ""},       {"\r\n", ""},       {"a\rb\n", "a\rb"},  {"tail\r", "tail\r"},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(take_first_line(text), line) << text;
}

}  // namespace
}  // namespace vesk
