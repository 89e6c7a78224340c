/*
 * Checks the JSON helpers and the UTF-8 and line utilities: parse_json accepts exactly one value
 * with JSON white space around it, dump_json writes compact output with keys in order and minimal
 * escaping, json_integer_in_range accepts only integer literals within given bounds, and
 * split_lines splits on LF with an optional CR before it.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace vesk {
namespace {

// Gives depth opening brackets then as many closing ones, so nested(2) is "[[]]".
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ParseJsonTest, AcceptsOneValueWithSurroundingWhiteSpace) {
    ASSERT_TRUE(parse_json(" \t{\"a\":1}\r\n"));
    // With a duplicate key, the later value wins.
    EXPECT_EQ((*parse_json("{\"a\":1,\"a\":2}"))["a"], 2);
}

TEST(ParseJsonTest, RefusesMalformedText) {
    for (const std::string text : {"", "   ", "\xEF\xBB\xBF{}", "{} {}", "{\"a\":}", "[1,]", "\"\\ud800\"", "nul"}) {
        EXPECT_FALSE(parse_json(text)) << text;
    }
}

// A NUL byte is no JSON white space and no character a string may hold raw, so the text after it
// still counts: a valid value before it must not hide the rest of the line.
TEST(ParseJsonTest, NulByteAnywhereIsMalformed) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL in each string's size; a plain C string would end at it,
    // and only the valid prefix would be tested.
    for (const std::string& text : {"{\"method\":\"forceReindex\",\"id\":1}\0]]]]"s, "{}\0"s, "\0{}"s,
                                   "[1,\0 2]"s, "\"a\0b\""s}) {
        EXPECT_FALSE(parse_json(text)) << text.size() << " bytes";
    }
}

TEST(ParseJsonTest, NestingLimitCountsTheOutermostLevel) {
    EXPECT_TRUE(parse_json(nested(127)));
    // The outermost bracket counts as one level, so 127 levels parse and 128 fail.
    EXPECT_FALSE(parse_json(nested(128)));
    // Brackets inside a string are characters, not nesting.
    EXPECT_TRUE(parse_json("\"" + std::string(500, '[') + "\""));
}

TEST(DumpJsonTest, EscapesOnlyWhatMustBeEscaped) {
    const Json value = {{"b", "q\"\\/\x7f\b\f\n\r\t\x01\x1f é"}, {"a", Json::array({1, true, nullptr})}};
    // Only the quote, the backslash and control characters are escaped; slash, DEL and non-ASCII
    // pass through raw, and controls without a short form use a four-digit escape.
    EXPECT_EQ(dump_json(value), "{\"a\":[1,true,null],\"b\":\"q\\\"\\\\/\x7f\\b\\f\\n\\r\\t\\u0001\\u001f é\"}");
}

TEST(JsonIntegerTest, OnlyIntegersWrittenAsSuch) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"5", 5}, {"-3", -3}, {"0", 0}, {"5.0", std::nullopt}, {"5e0", std::nullopt},
        {"\"5\"", std::nullopt}, {"101", std::nullopt}, {"18446744073709551615", std::nullopt},
    };
    for (const auto& c : cases) {
        // Only integer literals within [-100, 100] pass; 5.0, 5e0, a quoted 5, 101 and a value too
        // large for int64 all give nullopt.
        EXPECT_EQ(json_integer_in_range(*parse_json(c.text), -100, 100), c.expected) << c.text;
    }
}

TEST(Utf8Test, ValidityAndErrorDescription) {
    EXPECT_TRUE(is_valid_utf8("plain é 日本 😀"));
    for (const std::string bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\xE2\x82"}) {
        EXPECT_FALSE(is_valid_utf8(bad));
    }
    // Indices are byte offsets, and a sequence cut short by the end of input is reported as
    // incomplete rather than invalid.
    EXPECT_EQ(describe_utf8_error("ab\xFF"), "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(describe_utf8_error("a\xE2\x82"), "incomplete utf-8 byte sequence from index 1");
    EXPECT_EQ(describe_utf8_error("\xE2\x82z"), "invalid utf-8 sequence of 2 bytes from index 0");
}

TEST(SplitLinesTest, FollowsTheLineRule) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_lines("a\r\nb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(split_lines("a\n\nb"), (Lines{"a", "", "b"}));
    // A lone CR neither ends a line nor is stripped, and empty input gives no lines at all.
    EXPECT_EQ(split_lines("a\rb\r"), (Lines{"a\rb\r"}));
    EXPECT_EQ(split_lines(""), Lines{});
}

}  // namespace
}  // namespace vesk
