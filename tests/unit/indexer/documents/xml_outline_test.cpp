/*
 * Checks extract_xml_elements, which scans XML text and yields one Module symbol per distinct
 * element name. Each symbol sits on the line where the name's first start tag ends.
 * describe_symbols renders each symbol as "kind name @line:col-endline:col". The scan stops at a
 * mismatched end tag or the end of the text and keeps every name found before that point.
 */
#include "indexer/documents/xml_outline.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_names.hpp"
#include "support/symbol_text.hpp"

namespace vesk {
namespace {

using testing::describe_symbols;

struct XmlCase {
    std::string name;
    std::string text;
    std::vector<std::string> symbols;
};

class XmlElements : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlElements, YieldsEachElementNameOnce) {
    EXPECT_EQ(describe_symbols(extract_xml_elements(GetParam().text)), GetParam().symbols);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlElements,
    ::testing::Values(
        XmlCase{"repeated_names_once_at_first_start_tag",
                "<?xml version=\"1.0\"?>\n<root>\n  <item/>\n  <item>x</item>\n  <other/>\n</root>\n",
                {"module root @2:1-2:1", "module item @3:1-3:1", "module other @5:1-5:1"}},
        XmlCase{"prefixed_names_kept", "<w:document>\n<w:t>a</w:t></w:document>",
                {"module w:document @1:1-1:1", "module w:t @2:1-2:1"}},
        XmlCase{"tag_spread_over_lines_sits_on_its_last_line", "<a\n  b=\"1\"\n  c=\"2\">\n</a>", {"module a @3:1-3:1"}},
        XmlCase{"mismatched_end_tag_stops_the_scan", "<a>\n<b></c>\n<d/>\n</a>", {"module a @1:1-1:1", "module b @2:1-2:1"}},
        XmlCase{"unclosed_document_keeps_what_it_found", "<a>\n<b>\n<c", {"module a @1:1-1:1", "module b @2:1-2:1"}},
        XmlCase{"markup_that_is_no_element_adds_nothing",
                "<!DOCTYPE r [<!ELEMENT r ANY>]>\n<!-- <x> -->\n<r><![CDATA[<y>]]>&ent;<?pi <z>?></r>",
                {"module r @3:1-3:1"}},
        XmlCase{"not_xml_at_all", "just text, no markup", {}},
        XmlCase{"empty_text", "", {}}),
    testing::NamedCase());

TEST(XmlElements, DeepNestingAndManyNamesAreSafe) {
    std::string text;
    for (int i = 0; i < 200'000; ++i) text += fmt::format("<e{}>\n", i % 1000);
    const std::vector<Symbol> symbols = extract_xml_elements(text);
    ASSERT_EQ(symbols.size(), 1000u);
    EXPECT_EQ(symbols.back().name, "e999");
    EXPECT_EQ(symbols.back().line, 1000u);
}

}  // namespace
}  // namespace vesk
