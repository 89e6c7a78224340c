#include <gtest/gtest.h>

#include "search/identifier_splitter.hpp"

namespace vesk {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
    std::string text;
    Words expected;
};

// Each case through split_identifier, and through one word buffer that gathers the words of all
// cases one after another, so that a text's words must also come out right behind earlier ones.
void expect_splits(const std::vector<SplitCase>& cases) {
    WordBuffer buffer;
    for (const auto& c : cases) {
        EXPECT_EQ(split_identifier(c.text), c.expected) << c.text;
        const std::size_t before = buffer.size();
        buffer.add_identifier_words(c.text);
        Words gathered;
        for (std::size_t i = before; i < buffer.size(); ++i) gathered.emplace_back(buffer.word(i));
        EXPECT_EQ(gathered, c.expected) << c.text << " in a word buffer";
    }
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(SplitIdentifierTest, AsciiNames) {
    expect_splits({
        {"getUserName", {"get", "user", "name"}},
        {"XMLParser", {"xmlparser"}},
        {"parseXMLResponse", {"parse", "xmlresponse"}},
        {"JSONDataReader", {"jsondata", "reader"}},
        {"ABC", {"abc"}},
        {"getX2Value", {"get", "x2", "value"}},
        {"get2FA", {"get2", "fa"}},
        {"v2Api", {"v2", "api"}},
        {"snake_case_name", {"snake", "case", "name"}},
        {"kebab-case", {"kebab", "case"}},
        {"__init__", {"init"}},
        {"HTTP_Server", {"http", "server"}},
        {"a_-_b", {"a", "b"}},
        {"_-_", {}},
        {"", {}},
    });
}

TEST(SplitIdentifierTest, SpacesAndPunctuationStayInsideWords) {
    expect_splits({
        {"fixLogin form", {"fix", "login form"}},
        {"fix the login form", {"fix the login form"}},
        {"Fix the login form", {"fix the login form"}},
        {"Error Handling", {"error ", "handling"}},
        {"a.B", {"a.", "b"}},
        {"1. Intro", {"1. ", "intro"}},
        {"std::vector", {"std::vector"}},
    });
}

TEST(SplitIdentifierTest, UnicodeCapitalsAndFullLowerCasing) {
    expect_splits({
        // Capital sigma lowers to the final form only at the end of its word.
        {"ΟΔΟΣ", {"οδος"}},
        {"ΟΔΟΣΟΔΟΣ", {"οδοσοδος"}},
        {"getΟΔΟΣ", {"get", "οδος"}},
        {"ΟΔΟΣ_ΣΟΦΟΣ", {"οδος", "σοφος"}},
        // Dotted capital I lowers to i with a combining dot in the root locale, not to a plain i.
        {"İstanbul", {"i\u0307stanbul"}},
        {"getİD", {"get", "i\u0307d"}},
        {"ıdx", {"ıdx"}},
        // Sharp s is lower-case; the capital sharp s is upper-case and lowers to it.
        {"Straße", {"straße"}},
        {"großStadt", {"groß", "stadt"}},
        {"GROẞ", {"groß"}},
        {"dataÜbersicht", {"data", "übersicht"}},
        {"ÄÖÜ", {"äöü"}},
        // Uppercase is a property, not the Lu category: roman numerals have it, titlecase letters do not.
        {"chapterⅫ", {"chapter", "ⅻ"}},
        {"xǅy", {"xǆy"}},
        {"日本Name", {"日本", "name"}},
    });
}

TEST(SplitIdentifierTest, MalformedBytesNeitherCrashNorSplit) {
    EXPECT_EQ(split_identifier("ab\xFF" "Cd"), (Words{"ab\xEF\xBF\xBD", "cd"}));
    EXPECT_EQ(split_identifier("\xE2\x82"), (Words{"\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace vesk
