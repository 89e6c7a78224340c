/*
 * Tests extract_markdown_headings. A line that starts at column 1 with one to six hashes and has
 * non-empty text after trimming becomes a module symbol. The symbol starts at the column after the
 * hashes and is as long as the trimmed text, and its summary is the next non-blank line unless
 * that line is itself a heading. A summary longer than 100 characters is cut to 100 characters
 * plus an ellipsis, counting characters, not bytes.
 */
#include "indexer/documents/markdown_outline.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_names.hpp"
#include "support/symbol_text.hpp"

namespace vesk {
namespace {

using testing::describe_symbols;

struct MarkdownCase {
    std::string name;
    std::string text;
    // Described symbols, with any summary after the equals sign in guillemets.
    std::vector<std::string> symbols;
};

class MarkdownHeadings : public ::testing::TestWithParam<MarkdownCase> {};

TEST_P(MarkdownHeadings, YieldsTheExpectedOutline) {
    EXPECT_EQ(describe_symbols(extract_markdown_headings(GetParam().text)), GetParam().symbols);
}

// Used to build long multibyte lines where the character count and the byte count differ.
std::string repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// Exactly at the 100-character summary limit, which is kept whole. One more character triggers the
// ellipsis.
const std::string k100(100, 'x');

// For example, "# Title" spans 1:2-1:7, which is column 2 plus 5 characters. "###### Six" starts
// at column 7 even though a blank comes first, and inner double blanks stay in the text. Seven
// hashes, a lone "##", an indented line and underlined headings are not headings. Fences are not
// tracked, so "# comment" inside one counts and the closing fence becomes its summary. "#hashtag"
// is a heading and ends the previous heading's summary.
INSTANTIATE_TEST_SUITE_P(
    Documents, MarkdownHeadings,
    ::testing::Values(
        MarkdownCase{"heading_with_paragraph_summary",
                     "# Title\n\n  First line of the paragraph.  \nSecond line.\n",
                     {"module Title @1:2-1:7 = «First line of the paragraph.»"}},
        MarkdownCase{"heading_followed_by_heading",
                     "# One\n## Two\ntext\n",
                     {"module One @1:2-1:5", "module Two @2:3-2:6 = «text»"}},
        MarkdownCase{"levels_and_their_columns",
                     "###### Six\n####### Seven\n##\n#   \t Spaced  out  \r\n",
                     {"module Six @1:7-1:10", "module Spaced  out @4:2-4:13"}},
        MarkdownCase{"no_blank_needed_after_hashes", "#Tight\n", {"module Tight @1:2-1:7"}},
        MarkdownCase{"indented_and_underlined_headings_do_not_count", " # Indented\nUnder\n=====\n", {}},
        MarkdownCase{"heading_inside_a_fenced_block_counts",
                     "```\n# comment\n```\n",
                     {"module comment @2:2-2:9 = «```»"}},
        MarkdownCase{"summary_that_starts_with_a_hash", "# Tags\n\n#hashtag here\n",
                     {"module Tags @1:2-1:6", "module hashtag here @3:2-3:14"}},
        MarkdownCase{"summary_of_exactly_100_characters", "# H\n" + k100 + "\n",
                     {"module H @1:2-1:3 = «" + k100 + "»"}},
        MarkdownCase{"summary_of_101_characters_is_cut", "# H\n" + k100 + "yz\n",
                     {"module H @1:2-1:3 = «" + k100 + "\u2026»"}},
        MarkdownCase{"summary_counts_characters_not_bytes", "# H\n" + repeat("\u00e9", 101),
                     {"module H @1:2-1:3 = «" + repeat("\u00e9", 100) + "\u2026»"}},
        MarkdownCase{"heading_trimmed_of_unicode_white_space", "#\u3000Wide\u00a0\nbody", {"module Wide @1:2-1:6 = «body»"}},
        MarkdownCase{"heading_at_the_end_has_no_summary", "text\n# Last\n\n   \n", {"module Last @2:2-2:6"}},
        MarkdownCase{"empty_text", "", {}}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk
