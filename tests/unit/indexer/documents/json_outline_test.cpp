/*
 * Tests the JSON outliners. extract_json_keys turns the top-level keys of an object into property
 * symbols, and extract_jsonl_keys does the same for the first non-blank record only. Results are
 * compared through describe_symbols as "property name @line:col-line:col" strings listed in name
 * order. A key's line is the first line whose raw text holds the key in double quotes, which may
 * be an earlier nested key, a string value or text spanning several tokens; if none holds it, the
 * line is 1. Two timing tests guard large inputs, and a seeded random test checks the line rule
 * against a reference function.
 */
#include "indexer/documents/json_outline.hpp"

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_names.hpp"
#include "support/symbol_text.hpp"

namespace vesk {
namespace {

using testing::describe_symbols;

// symbols is the exact described list, already in name order.
struct JsonCase {
    std::string name;
    std::string text;
    std::vector<std::string> symbols;
};

class JsonKeys : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonKeys, YieldsTheTopLevelKeys) {
    EXPECT_EQ(describe_symbols(extract_json_keys(GetParam().text)), GetParam().symbols);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonKeys,
    ::testing::Values(
        JsonCase{"keys_sorted_each_on_its_line", "{\n  \"b\": 1,\n  \"a\": 2\n}\n",
                 {"property a @3:1-3:2", "property b @2:1-2:2"}},
        JsonCase{"earlier_nested_key_or_value_wins", "{\n \"x\": {\"name\": 1},\n \"y\": \"name\",\n \"name\": 3\n}",
                 {"property name @2:1-2:5", "property x @2:1-2:2", "property y @3:1-3:2"}},
        JsonCase{"string_value_before_key_wins", "{\n\"k\": \"z\",\n\"z\": 1}", {"property k @2:1-2:2", "property z @2:1-2:2"}},
        JsonCase{"escaped_key_falls_back_to_line_1", "\n\n{\"\\u0061b\": 1}", {"property ab @1:1-1:3"}},
        JsonCase{"key_holding_a_quote", "{\n\"x\": 1,\n\"a\\\"b\": 2}\n", {"property a\"b @1:1-1:4", "property x @2:1-2:2"}},
        JsonCase{"key_holding_quotes_found_across_tokens", "{\n\"a\":\"b\",\n\"a\\\":\\\"b\": 2}",
                 {"property a @2:1-2:2", "property a\":\"b @2:1-2:6"}},
        JsonCase{"key_holding_three_quotes_found_across_tokens",
                 "{\n\"x\": 1,\n\"y\":\"z\",\"w\": 2,\n\"y\\\":\\\"z\\\",\\\"w\": 3}",
                 {"property w @3:1-3:2", "property x @2:1-2:2", "property y @3:1-3:2", "property y\":\"z\",\"w @3:1-3:10"}},
        JsonCase{"key_with_line_feed_escape", "{\n\"a\\nb\": 2}", {"property a\nb @1:1-1:4"}},
        JsonCase{"duplicate_key_counts_once", "{\"a\": 1,\n\"a\": 2}", {"property a @1:1-1:2"}},
        JsonCase{"carriage_returns_do_not_shift_lines", "{\r\n\"a\": 1,\r\n\"b\": 2}\r\n",
                 {"property a @2:1-2:2", "property b @3:1-3:2"}},
        JsonCase{"byte_length_of_multibyte_key", "{\"\u00e9t\u00e9\": 1}", {"property \u00e9t\u00e9 @1:1-1:6"}},
        JsonCase{"empty_key", "{\"\": 1}", {"property  @1:1-1:1"}},
        JsonCase{"top_level_array", "[{\"a\": 1}]", {}},
        JsonCase{"top_level_number", "42", {}},
        JsonCase{"invalid_json", "{\"a\": }", {}},
        JsonCase{"empty_text", "", {}}),
    testing::NamedCase());

// Searching the whole text once per key would take minutes here.
TEST(JsonKeys, LargeSingleLineObjectStaysLinear) {
    // Each member looks like ,"key000123": "value 123". The ASSERT_GT checks that the text passes
    // 5u << 20 bytes, so the time limit is measured on a truly large input.
    constexpr int kKeys = 200'000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i) text += fmt::format("{}\"key{:06}\": \"value {}\"", i == 0 ? "" : ",", i, i);
    text += "}";
    ASSERT_GT(text.size(), 5u << 20);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Symbol> symbols = extract_json_keys(text);
    // Twenty seconds is a loose ceiling. It fails only when the line lookup grows with the product
    // of key count and text size.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(symbols.size(), static_cast<std::size_t>(kKeys));
    // Zero-padded names sort in number order, so the first symbol is key000000.
    EXPECT_EQ(symbols.front().name, "key000000");
    EXPECT_EQ(symbols.back().line, 1u);
}

// A key of many quoted pieces once took a search of the whole text per key.
TEST(JsonKeys, ManyKeysHoldingQuotesStayLinear) {
    // Each key's unescaped name holds real quotes, e.g. k"000000". Its quoted form never appears
    // verbatim in the escaped text, so every key takes the fallback path.
    constexpr int kKeys = 100'000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i) text += fmt::format("{}\"k\\\"{:06}\\\"\": {}", i == 0 ? "" : ",", i, i);
    text += "}";
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Symbol> symbols = extract_json_keys(text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(symbols.size(), static_cast<std::size_t>(kKeys));
    EXPECT_EQ(symbols.front().name, "k\"000000\"");
}

// The line of a key by the plain rule: the first line that holds the key in double quotes.
std::uint32_t first_line_quoting(std::string_view text, const std::string& key) {
    const std::string quoted = "\"" + key + "\"";
    std::uint32_t number = 1;
    // The <= lets the empty line after a trailing newline be checked. After the last line, start
    // becomes size + 1 and the loop ends.
    for (std::size_t start = 0; start <= text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(start, end - start).find(quoted) != std::string_view::npos) return number;
        start = end + 1;
    }
    return 1;
}

// Objects made of quotes, colons and commas, so that keys holding quotes match across the tokens
// of other members, overlap one another and repeat: every key gets the line of the plain rule.
TEST(JsonKeys, KeysHoldingQuotesGetTheLineOfThePlainRule) {
    // The fixed seed makes all 400 rounds reproducible. pick returns a value in [0, bound - 1], so
    // bound must be positive.
    std::mt19937 random(17);
    const auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    // Zero to four pieces are drawn, so empty keys occur. The escaped quotes keep the JSON valid
    // while the unescaped keys hold quotes, colons and commas.
    const auto escaped_text = [&] {
        static constexpr std::string_view kPieces[] = {"a", "b", "\\\"", ":", ",", "\\\"a\\\"", " "};
        std::string piece;
        for (std::size_t n = pick(5); n > 0; --n) piece += kPieces[pick(std::size(kPieces))];
        return "\"" + piece + "\"";
    };
    for (int round = 0; round < 400; ++round) {
        std::string text = "{";
        for (std::size_t member = 0, members = 1 + pick(8); member < members; ++member) {
            // Half of the separators add a newline, so the same key text can occur on several
            // lines.
            if (member > 0) text += pick(2) == 0 ? ",\n" : ",";
            text += escaped_text() + ":";
            // One value in three is a nested one-member object, whose key and value can also
            // collide with top-level keys.
            if (pick(3) == 0) {
                text += '{';
                text += escaped_text() + ":";
                text += escaped_text() + "}";
            } else {
                text += escaped_text();
            }
        }
        text += "}";
        const std::vector<Symbol> symbols = extract_json_keys(text);
        // There is always at least one member, so even when duplicates collapse the result cannot
        // be empty.
        ASSERT_FALSE(symbols.empty()) << text;
        for (const Symbol& symbol : symbols) {
            // The first disagreement stops the test and prints the key and the whole generated
            // text.
            ASSERT_EQ(symbol.line, first_line_quoting(text, symbol.name)) << symbol.name << " in " << text;
        }
    }
}

struct JsonLinesCase {
    std::string name;
    std::string text;
    std::vector<std::string> symbols;
};

class JsonLinesKeys : public ::testing::TestWithParam<JsonLinesCase> {};

TEST_P(JsonLinesKeys, YieldsTheFirstRecordsKeys) {
    EXPECT_EQ(describe_symbols(extract_jsonl_keys(GetParam().text)), GetParam().symbols);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonLinesKeys,
    ::testing::Values(
        JsonLinesCase{"first_record_keys_on_line_1", "{\"query\": \"q\", \"id\": 1}\n{\"extra\": 2}\n",
                      {"property id @1:1-1:3", "property query @1:1-1:6"}},
        JsonLinesCase{"blank_lines_before_the_first_record", "\n  \n{\"z\": 1}\n", {"property z @1:1-1:2"}},
        JsonLinesCase{"first_record_not_json", "not json\n{\"a\": 1}\n", {}},
        JsonLinesCase{"first_record_not_an_object", "[1]\n{\"a\": 1}\n", {}},
        JsonLinesCase{"record_with_crlf", "{\"a\": 1}\r\n", {"property a @1:1-1:2"}},
        JsonLinesCase{"blank_only", " \n\n", {}}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk
