/*
 * Checks XmlPullReader, a pull parser. Each next() returns the next event, with kind, name,
 * content and attribute lookup, or an error. position() gives the byte offset just past the last
 * event. Once Eof or an error is reached, later calls repeat it. Options decide whether end tag
 * names must match their start tags and whether text is trimmed. Cases cover each kind of markup,
 * malformed input, nesting a million deep, declared entities that are never expanded, and the
 * normalising of attribute values.
 */
#include "indexer/documents/xml_pull_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_names.hpp"

namespace vesk {
namespace {

// Renders every event as "Kind(name|content)@position" up to Eof or the first error.
std::vector<std::string> read_all(std::string_view xml, XmlReaderOptions options = {}) {
    // An error entry carries no position. Start, empty, end and reference events show their name;
    // text, comment, CDATA, declaration, processing instruction and document type events show
    // their content.
    XmlPullReader reader(xml, options);
    std::vector<std::string> events;
    while (true) {
        auto event = reader.next();
        if (!event) {
            events.push_back("Error");
            return events;
        }
        const std::string_view name = event->name();
        const std::string_view content = event->content();
        std::string text;
        switch (event->kind()) {
            case XmlEventKind::Start: text = fmt::format("Start({})", name); break;
            case XmlEventKind::Empty: text = fmt::format("Empty({})", name); break;
            case XmlEventKind::End: text = fmt::format("End({})", name); break;
            case XmlEventKind::Text: text = fmt::format("Text({})", content); break;
            case XmlEventKind::Reference: text = fmt::format("Ref({})", name); break;
            case XmlEventKind::Comment: text = fmt::format("Comment({})", content); break;
            case XmlEventKind::CData: text = fmt::format("CData({})", content); break;
            case XmlEventKind::Declaration: text = fmt::format("Decl({})", content); break;
            case XmlEventKind::ProcessingInstruction: text = fmt::format("PI({})", content); break;
            case XmlEventKind::DocType: text = fmt::format("DocType({})", content); break;
            case XmlEventKind::Eof: text = "Eof"; break;
        }
        events.push_back(fmt::format("{}@{}", text, reader.position()));
        if (event->kind() == XmlEventKind::Eof) return events;
    }
}

struct EventCase {
    std::string name;
    std::string xml;
    std::vector<std::string> events;
    XmlReaderOptions options = {};
};

class XmlEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(XmlEvents, ReportsEachEventWithThePositionAfterIt) {
    EXPECT_EQ(read_all(GetParam().xml, GetParam().options), GetParam().events);
}

// For "<a>x</a>": Start at 3, just after "<a>"; Text at 4, after "x"; End at 8, after "</a>"; and
// Eof stays at 8. References split text into separate events and are reported by name, never
// resolved, even when undefined. The three byte order mark bytes count, so "<a/>" after them ends
// at 7. With trim_text, blank runs vanish but Eof still reports 14, the full length.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlEvents,
    ::testing::Values(
        EventCase{"element_with_text", "<a>x</a>", {"Start(a)@3", "Text(x)@4", "End(a)@8", "Eof@8"}},
        EventCase{"entity_reference_splits_text",
                  "<w:t>Tom &amp; Jerry</w:t>",
                  {"Start(w:t)@5", "Text(Tom )@9", "Ref(amp)@14", "Text( Jerry)@20", "End(w:t)@26", "Eof@26"}},
        EventCase{"character_references",
                  "<t>caf&#233;&#xE9;</t>",
                  {"Start(t)@3", "Text(caf)@6", "Ref(#233)@12", "Ref(#xE9)@18", "End(t)@22", "Eof@22"}},
        EventCase{"undefined_entity_is_only_reported",
                  "<t>&nbsp;</t>",
                  {"Start(t)@3", "Ref(nbsp)@9", "End(t)@13", "Eof@13"}},
        EventCase{"empty_element_and_attributes",
                  "<r><sheet name=\"a\" id='2'/><b\n/></r>",
                  {"Start(r)@3", "Empty(sheet)@27", "Empty(b)@32", "End(r)@36", "Eof@36"}},
        EventCase{"closing_bracket_inside_attribute_value",
                  "<a b=\">\" c='>'>t</a >",
                  {"Start(a)@15", "Text(t)@16", "End(a)@21", "Eof@21"}},
        EventCase{"prolog_and_other_markup",
                  "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"<x>\"><!-- ] > -->]><r><!-- c > -->"
                  "<![CDATA[<b>&amp;]]><?pi data?></r>",
                  {"Decl(xml version=\"1.0\")@21", "DocType( r [<!ENTITY e \"<x>\"><!-- ] > -->])@65", "Start(r)@68",
                   "Comment( c > )@80", "CData(<b>&amp;)@100", "PI(pi data)@111", "End(r)@115", "Eof@115"}},
        EventCase{"byte_order_mark_is_skipped", "\xEF\xBB\xBF<a/>", {"Empty(a)@7", "Eof@7"}},
        EventCase{"text_kept_whole_by_default",
                  " <a>  x\n </a> ",
                  {"Text( )@1", "Start(a)@4", "Text(  x\n )@9", "End(a)@13", "Text( )@14", "Eof@14"}},
        EventCase{"trimmed_text_drops_blank_runs",
                  " <a>  x\n </a> ",
                  {"Start(a)@4", "Text(x)@9", "End(a)@13", "Eof@14"},
                  XmlReaderOptions{.check_end_names = true, .trim_text = true}},
        EventCase{"unchecked_end_names", "<a></b>", {"Start(a)@3", "End(b)@7", "Eof@7"},
                  XmlReaderOptions{.check_end_names = false, .trim_text = false}},
        EventCase{"mismatched_end_tag", "<a><b></a>", {"Start(a)@3", "Start(b)@6", "Error"}},
        EventCase{"end_tag_without_start", "</a>", {"Error"}},
        EventCase{"element_left_open", "<a><b/>text", {"Start(a)@3", "Empty(b)@7", "Text(text)@11", "Error"}},
        EventCase{"tag_cut_off", "<a><b attr=\"1\"", {"Start(a)@3", "Error"}},
        EventCase{"attribute_quote_never_closed", "<a b=\"x></a>", {"Error"}},
        EventCase{"lone_open_bracket_at_end", "<a>x<", {"Start(a)@3", "Text(x)@4", "Error"}},
        EventCase{"tag_without_name", "<a>< b></a>", {"Start(a)@3", "Error"}},
        EventCase{"end_tag_with_garbage", "<a></a b>", {"Start(a)@3", "Error"}},
        EventCase{"comment_never_closed", "<a><!-- x", {"Start(a)@3", "Error"}},
        EventCase{"cdata_never_closed", "<a><![CDATA[x", {"Start(a)@3", "Error"}},
        EventCase{"unknown_bang_markup", "<a><!ELEMENT a></a>", {"Start(a)@3", "Error"}},
        EventCase{"bare_ampersand", "<a>Tom & Jerry</a>", {"Start(a)@3", "Text(Tom )@7", "Error"}},
        EventCase{"empty_reference", "<a>&;</a>", {"Start(a)@3", "Error"}},
        EventCase{"doctype_never_closed", "<!DOCTYPE r [ <!ENTITY a 'x'>", {"Error"}}),
    testing::NamedCase());

// After the first Eof, every later next() returns Eof again.
TEST(XmlPullReader, KeepsReturningEofAndKeepsReturningTheFirstError) {
    XmlPullReader done("<a/>");
    ASSERT_TRUE(done.next());
    for (int i = 0; i < 3; ++i) {
        auto event = done.next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind(), XmlEventKind::Eof);
    }

    // After a mismatched end tag the reader stays failed: the valid "<c/>" after it is never
    // reached, and the same error comes back.
    XmlPullReader broken("<a></b><c/>");
    ASSERT_TRUE(broken.next());
    auto first = broken.next();
    ASSERT_FALSE(first);
    // Byte 3 is where "</b>" begins, right after "<a>".
    EXPECT_EQ(first.error().message(), "mismatched end tag at byte 3: expected </a>, found </b>");
    auto again = broken.next();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), first.error().message());
}

TEST(XmlPullReader, NestingMillionsDeepNeedsNoRecursion) {
    constexpr int kDepth = 1'000'000;
    std::string xml;
    for (int i = 0; i < kDepth; ++i) xml += "<d>";
    xml += "x";
    for (int i = 0; i < kDepth; ++i) xml += "</d>";
    XmlPullReader reader(xml);
    std::size_t events = 0;
    while (true) {
        auto event = reader.next();
        ASSERT_TRUE(event);
        if (event->kind() == XmlEventKind::Eof) break;
        ++events;
    }
    // One million starts, one million ends and one text event: 2 × 1,000,000 + 1 = 2,000,001.
    EXPECT_EQ(events, 2u * kDepth + 1);

    // The same nesting without its end tags is an error at the end, not a crash.
    XmlPullReader unclosed(std::string_view(xml).substr(0, kDepth * 3 + 1));
    Result<XmlEvent> event = unclosed.next();
    while (event && event->kind() != XmlEventKind::Eof) event = unclosed.next();
    EXPECT_FALSE(event);
}

TEST(XmlPullReader, NeverExpandsEntitiesDeclaredInTheDocumentType) {
    std::string xml = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    // Each of lol1 to lol9 holds ten references to the entity before it, with lol1 referring to
    // lol, so expanding &lol9; would give 10^9 copies of "lol".
    for (int i = 1; i <= 9; ++i) {
        xml += fmt::format("<!ENTITY lol{} \"", i);
        for (int k = 0; k < 10; ++k) xml += fmt::format("&lol{};", i == 1 ? std::string() : std::to_string(i - 1));
        xml += "\">";
    }
    xml += "]><lolz>&lol9;</lolz>";
    // Reaching Eof at the full length shows the document is read through without the reference
    // ever being expanded.
    EXPECT_EQ(read_all(xml).back(), fmt::format("Eof@{}", xml.size()));
    const std::vector<std::string> events = read_all(xml);
    // The last three events are Ref(lol9), End(lolz) and Eof; the reference ends seven bytes, the
    // length of "</lolz>", before the end.
    EXPECT_EQ(events[events.size() - 3], fmt::format("Ref(lol9)@{}", xml.size() - 7));
}

// Parses only the first event of tag and looks the attribute up in it. A tag that fails to parse
// throws. A lookup error comes back as text prefixed "error: ", so cases compare errors and values
// alike; an absent attribute gives nullopt.
std::optional<std::string> value_of(std::string_view tag, std::string_view attribute) {
    XmlPullReader reader(tag);
    auto event = reader.next();
    if (!event) throw std::runtime_error("tag did not parse");
    auto value = event->attribute(attribute);
    if (!value) return "error: " + value.error().message();
    return *value;
}

struct AttributeCase {
    std::string name;
    std::string tag;
    std::optional<std::string> value;
};

class XmlAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(XmlAttributes, ReadsTheNamedValueNormalised) {
    EXPECT_EQ(value_of(GetParam().tag, "name"), GetParam().value);
}

// Values are unquoted and references resolved. Tab, line feed, carriage return and a CRLF pair
// each become one blank, while a character reference to a line feed stays a line feed. Only the
// exact name matches, the first of repeated names wins, and attributes without values, unquoted
// values and stray strings before it are skipped. References that are undefined, to zero, past the
// Unicode range, badly formed or unterminated are errors.
INSTANTIATE_TEST_SUITE_P(
    Values, XmlAttributes,
    ::testing::Values(
        AttributeCase{"double_quoted", "<sheet name=\"Data\" sheetId=\"1\"/>", "Data"},
        AttributeCase{"single_quoted_start_tag", "<sheet name='Data'>", "Data"},
        AttributeCase{"blanks_around_equals", "<sheet\n name =\t\"Data\"/>", "Data"},
        AttributeCase{"absent", "<sheet sheetId=\"1\"/>", std::nullopt},
        AttributeCase{"exact_name_only", "<sheet x:name=\"q\" names=\"r\" name=\"y\"/>", "y"},
        AttributeCase{"first_of_repeated", "<sheet name=\"A\" name=\"B\"/>", "A"},
        AttributeCase{"quotes_of_the_other_kind", "<sheet name=\"it's\"/>", "it's"},
        AttributeCase{"references_resolved", "<sheet name=\"a&amp;b&#x41;&#66;&lt;&gt;&quot;&apos;\"/>", "a&bAB<>\"'"},
        AttributeCase{"white_space_becomes_blanks", "<sheet name=\"a\tb\nc\r\nd\re\"/>", "a b c d e"},
        AttributeCase{"character_reference_to_line_feed_is_kept", "<sheet name=\"a&#10;b\"/>", "a\nb"},
        AttributeCase{"multi_byte_character_reference", "<sheet name=\"&#x1F600;\"/>", "\xF0\x9F\x98\x80"},
        AttributeCase{"undefined_entity", "<sheet name=\"&foo;\"/>", "error: undefined entity reference &foo;"},
        AttributeCase{"reference_to_nul", "<sheet name=\"&#0;\"/>", "error: invalid character reference &#0;"},
        AttributeCase{"reference_past_unicode", "<sheet name=\"&#x110000;\"/>",
                      "error: invalid character reference &#x110000;"},
        AttributeCase{"reference_with_bad_digits", "<sheet name=\"&#12a;\"/>",
                      "error: invalid character reference &#12a;"},
        AttributeCase{"unterminated_reference", "<sheet name=\"a&b\"/>",
                      "error: unterminated reference in attribute value"},
        AttributeCase{"after_an_attribute_without_value", "<sheet hidden name=\"Data\"/>", "Data"},
        AttributeCase{"after_an_unquoted_value", "<sheet id=3 name=\"Data\"/>", "Data"},
        AttributeCase{"after_a_stray_quoted_string", "<sheet \"x\" name=\"Data\"/>", "Data"},
        AttributeCase{"malformed_only", "<sheet name/>", std::nullopt}),
    testing::NamedCase());

TEST(XmlPullReader, ReadsAHugeAttributeValue) {
    // 8 << 20 is 8,388,608 bytes. The wanted attribute comes after another value of the same size,
    // so the lookup must scan past a huge value as well as return one.
    const std::string huge(8 << 20, 'v');
    const std::string tag = "<sheet a=\"" + huge + "\" name=\"" + huge + "\"/>";
    EXPECT_EQ(value_of(tag, "name"), huge);
}

}  // namespace
}  // namespace vesk
