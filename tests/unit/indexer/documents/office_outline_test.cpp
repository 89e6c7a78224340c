/*
 * Tests the Office readers. extract_docx_text returns the run text of a Word package, and
 * make_word_outline_symbol turns that text into a single module symbol. extract_pptx_slides gives
 * one symbol per slide, and extract_xlsx_sheets one per sheet. Each test builds a package from
 * office_builder parts, writes it as a ZIP into a TempWorkspace and reads it back by path. Damaged
 * packages are checked through the messages of their failures. Stop cases use the open-file
 * overloads, running each reader once without a stop and once with one.
 */
#include "indexer/documents/office_outline.hpp"

#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indexer/documents/document_limits.hpp"
#include "indexer/documents/zip_archive.hpp"
#include "support/case_names.hpp"
#include "support/hostile_documents.hpp"
#include "support/office_builder.hpp"
#include "support/symbol_text.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using testing::describe_symbol;
using testing::describe_symbols;
using testing::docx_parts;
using testing::pptx_parts;
using testing::sheet_element;
using testing::slide_xml;
using testing::TempWorkspace;
using testing::word_paragraph;
using testing::write_zip;
using testing::xlsx_parts;
using testing::ZipPart;

// The file lives under the workspace, so it is removed along with it.
std::string write_package(const TempWorkspace& workspace, std::string_view name, const std::vector<ZipPart>& parts) {
    const auto path = workspace.path() / name;
    write_zip(path, parts);
    return path.string();
}

// Works on a copy taken by value, so it can wrap a builder call directly. A name that matches no
// part leaves the list unchanged.
std::vector<ZipPart> replace_part(std::vector<ZipPart> parts, std::string_view name, std::string content) {
    for (ZipPart& part : parts) {
        if (part.name == name) part.content = std::move(content);
    }
    return parts;
}

// Removes every part with that name and returns the shortened copy.
std::vector<ZipPart> without_part(std::vector<ZipPart> parts, std::string_view name) {
    std::erase_if(parts, [&](const ZipPart& part) { return part.name == name; });
    return parts;
}

// body is raw XML for the document part, text is the exact extracted text, and symbol is the
// described outline symbol built from that text.
struct WordCase {
    std::string name;
    std::string body;
    std::string text;
    std::string symbol;
};

class WordDocuments : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordDocuments, YieldTheirRunTextAndOneOutlineSymbol) {
    TempWorkspace workspace;
    const std::string path = write_package(workspace, "doc.docx", docx_parts(GetParam().body));
    auto text = extract_docx_text(path);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, GetParam().text);
    // The symbol is built from the extracted text alone, so its summary depends only on the text
    // checked above.
    EXPECT_EQ(describe_symbol(make_word_outline_symbol(*text)), GetParam().symbol);
}

// 50 pieces of 10 characters give 500 characters. Each 200-character cut ends on a blank.
const std::string k500 = [] {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "abcdefghi ";
    return text;
}();

// Each w:t run's text is followed by one blank, and the summary is trimmed at both ends. &amp;
// becomes a blank, so "Tom &amp; Jerry" reads as "Tom   Jerry". instrText, CDATA and comments are
// dropped. Malformed XML ends the reading but keeps the earlier text. A cut summary keeps the
// blank at character 200 before "...". Blank-only text gives an empty summary, and no text gives
// none.
INSTANTIATE_TEST_SUITE_P(
    Documents, WordDocuments,
    ::testing::Values(
        WordCase{"two_runs", word_paragraph({"Hello", "World"}), "Hello World ", "module Word Document @1:1-1:1 = «Hello World»"},
        WordCase{"escaped_ampersand_is_lost", word_paragraph({"Tom &amp; Jerry"}), "Tom   Jerry ",
                 "module Word Document @1:1-1:1 = «Tom   Jerry»"},
        WordCase{"long_text_is_cut_to_200_characters", word_paragraph({k500}), k500 + " ",
                 "module Word Document @1:1-1:1 = «" + k500.substr(0, 200) + "...»"},
        WordCase{"preserved_blanks_and_multibyte_text",
                 "<w:p><w:r><w:t xml:space=\"preserve\"> caf\u00e9 </w:t></w:r></w:p>", " caf\u00e9  ",
                 "module Word Document @1:1-1:1 = «caf\u00e9»"},
        WordCase{"other_elements_text_is_ignored",
                 "<w:p><w:r><w:instrText>PAGE</w:instrText><w:t/><w:t><![CDATA[cdata]]>kept<!-- c --></w:t></w:r>"
                 "</w:p>",
                 "kept ", "module Word Document @1:1-1:1 = «kept»"},
        WordCase{"malformed_part_way_keeps_the_text_before", word_paragraph({"kept"}) + "<w:p></w:x><w:t>lost</w:t>",
                 "kept ", "module Word Document @1:1-1:1 = «kept»"},
        WordCase{"blank_only_text_gives_an_empty_excerpt", word_paragraph({"  "}), "   ",
                 "module Word Document @1:1-1:1 = «»"},
        WordCase{"no_text", "<w:p/>", "", "module Word Document @1:1-1:1"}),
    testing::NamedCase());

// Entry names sort as bytes, so slide10 and slide11 come before slide2 and Slide 2 holds "Text of
// 10". The empty fourth slide, slide4, sorts sixth, so Slide 6 has no summary. Each symbol's line
// equals its slide number.
TEST(Presentations, NumberSlidesInTheByteOrderOfTheirEntryNames) {
    TempWorkspace workspace;
    std::vector<std::string> slides;
    for (int i = 1; i <= 11; ++i) slides.push_back(slide_xml({fmt::format("Text of {}", i)}));
    slides[3] = slide_xml({});
    const std::string path = write_package(workspace, "deck.pptx", pptx_parts(slides));
    auto symbols = extract_pptx_slides(path);
    ASSERT_TRUE(symbols) << symbols.error().message();
    EXPECT_EQ(describe_symbols(*symbols), (std::vector<std::string>{
                                              "module Slide 1 @1:1-1:1 = «Text of 1»",
                                              "module Slide 2 @2:1-2:1 = «Text of 10»",
                                              "module Slide 3 @3:1-3:1 = «Text of 11»",
                                              "module Slide 4 @4:1-4:1 = «Text of 2»",
                                              "module Slide 5 @5:1-5:1 = «Text of 3»",
                                              "module Slide 6 @6:1-6:1",
                                              "module Slide 7 @7:1-7:1 = «Text of 5»",
                                              "module Slide 8 @8:1-8:1 = «Text of 6»",
                                              "module Slide 9 @9:1-9:1 = «Text of 7»",
                                              "module Slide 10 @10:1-10:1 = «Text of 8»",
                                              "module Slide 11 @11:1-11:1 = «Text of 9»",
                                          }));
}

// The second slide is cut before its closing shape tag, and a mismatched closing tag plus more
// text is appended. "First" survives, "x" is lost, and the next slide still reads. &amp; becomes a
// blank and the character reference &#233; is dropped.
TEST(Presentations, SlideTextJoinsRunsAndStopsAtMalformedXml) {
    TempWorkspace workspace;
    const std::string broken = slide_xml({"First"}).substr(0, slide_xml({"First"}).find("</p:sp>")) + "</p:bad><a:t>x</a:t>";
    const std::string path = write_package(
        workspace, "deck.pptx", pptx_parts({slide_xml({"AT&amp;T", "caf&#233;"}), broken, slide_xml({"After"})}));
    auto symbols = extract_pptx_slides(path);
    ASSERT_TRUE(symbols) << symbols.error().message();
    EXPECT_EQ(describe_symbols(*symbols), (std::vector<std::string>{
                                              "module Slide 1 @1:1-1:1 = «AT T caf»",
                                              "module Slide 2 @2:1-2:1 = «First»",
                                              "module Slide 3 @3:1-3:1 = «After»",
                                          }));
}

// A deck with no slide parts is a success with an empty list, not a failure.
TEST(Presentations, ArchiveWithoutSlidesYieldsNoSymbols) {
    TempWorkspace workspace;
    const std::string path = write_package(workspace, "empty.pptx", pptx_parts({}));
    auto symbols = extract_pptx_slides(path);
    ASSERT_TRUE(symbols) << symbols.error().message();
    EXPECT_TRUE(symbols->empty());
}

// Sheets keep document order. A sheet without a name gets Sheet followed by a number, 3 here.
// Entity references in names are decoded, so &#x9; stays a tab, while XML attribute normalization
// turns the literal tab into a blank.
TEST(Workbooks, NameEachSheetInDocumentOrder) {
    TempWorkspace workspace;
    const std::string sheets = sheet_element("Data", 1) + sheet_element("Summary", 2) + sheet_element(std::nullopt, 3) +
                               "<sheet name=\"R&amp;D&#x9;2024\tQ1\"/>" + sheet_element("Sheet", 5);
    const std::string path = write_package(workspace, "book.xlsx", xlsx_parts(sheets));
    auto symbols = extract_xlsx_sheets(path);
    ASSERT_TRUE(symbols) << symbols.error().message();
    EXPECT_EQ(describe_symbols(*symbols), (std::vector<std::string>{
                                              "module Sheet: Data @1:1-1:1",
                                              "module Sheet: Summary @2:1-2:1",
                                              "module Sheet: Sheet3 @3:1-3:1",
                                              "module Sheet: R&D\t2024 Q1 @4:1-4:1",
                                              "module Sheet: Sheet @5:1-5:1",
                                          }));
}

// The stray closing tag makes the XML malformed. The reader still succeeds with the sheets parsed
// before the fault.
TEST(Workbooks, MalformedWorkbookKeepsTheSheetsBeforeTheFault) {
    TempWorkspace workspace;
    const std::string sheets = sheet_element("One", 1) + "</sheet>" + sheet_element("Two", 2);
    const std::string path = write_package(workspace, "book.xlsx", xlsx_parts(sheets));
    auto symbols = extract_xlsx_sheets(path);
    ASSERT_TRUE(symbols) << symbols.error().message();
    EXPECT_EQ(describe_symbols(*symbols), std::vector<std::string>{"module Sheet: One @1:1-1:1"});
}

// A missing workbook part is a success with no sheets. A Word package without its document part
// fails instead, as the damaged cases show.
TEST(Workbooks, WithoutAWorkbookPartYieldNoSymbols) {
    TempWorkspace workspace;
    const std::string path = write_package(workspace, "book.xlsx", without_part(xlsx_parts(""), "xl/workbook.xml"));
    auto symbols = extract_xlsx_sheets(path);
    ASSERT_TRUE(symbols) << symbols.error().message();
    EXPECT_TRUE(symbols->empty());
}

// Every reader on one damaged input.
enum class Reader { Word, Slides, Sheets };

// Reduces each reader's result to a Status, so one table can drive all three readers. The read
// value itself is dropped.
Status run_reader(Reader reader, const std::string& path) {
    switch (reader) {
        case Reader::Word: {
            auto text = extract_docx_text(path);
            if (!text) return fail(text.error());
            return {};
        }
        case Reader::Slides: {
            auto symbols = extract_pptx_slides(path);
            if (!symbols) return fail(symbols.error());
            return {};
        }
        case Reader::Sheets: {
            auto symbols = extract_xlsx_sheets(path);
            if (!symbols) return fail(symbols.error());
            return {};
        }
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

// make_file builds the damaged input inside the test's workspace and returns its path.
// message_part only has to be a substring of the error.
struct FailureCase {
    std::string name;
    Reader reader;
    std::function<std::string(const TempWorkspace&)> make_file;
    std::string message_part;
};

class DamagedDocuments : public ::testing::TestWithParam<FailureCase> {};

// Only part of the message is compared, since the full text may also name the path.
TEST_P(DamagedDocuments, FailCleanly) {
    TempWorkspace workspace;
    const std::string path = GetParam().make_file(workspace);
    auto status = run_reader(GetParam().reader, path);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message().find(GetParam().message_part), std::string::npos) << status.error().message();
}

// The path is never written, so opening fails before any ZIP parsing.
std::string missing_file(const TempWorkspace& workspace) {
    return (workspace.path() / "absent.docx").string();
}

// The content starts like a ZIP file, but no archive structure follows.
std::string garbage_file(const TempWorkspace& workspace) {
    return workspace.write("garbage.bin", "PK\x03\x04 but nothing that follows makes an archive").string();
}

// A valid package loses its last 40 bytes. ZIP keeps its end-of-central-directory record at the
// end, so the archive can no longer be opened.
std::string truncated_docx(const TempWorkspace& workspace) {
    const std::string path = write_package(workspace, "doc.docx", docx_parts(word_paragraph({k500})));
    const std::string bytes = workspace.read("doc.docx");
    return workspace.write("doc.docx", bytes.substr(0, bytes.size() - 40)).string();
}

// The document part inflates to one byte over kMaxZipEntryBytes, so reading it must stop at the
// limit the expected message names.
std::string docx_bomb(const TempWorkspace& workspace) {
    return write_package(workspace, "bomb.docx",
                         replace_part(docx_parts(""), "word/document.xml", std::string(kMaxZipEntryBytes + 1, ' ')));
}

// The replacement text holds a single high byte that is not a valid UTF-8 sequence on its own.
std::vector<ZipPart> latin1_part(std::vector<ZipPart> parts, std::string_view name) {
    return replace_part(std::move(parts), name, "<w:t>caf\xE9</w:t>");
}

// All three readers share one message for a missing, garbage or truncated file. A part that is not
// UTF-8 fails the whole read, even when earlier parts are fine. An undefined entity in a sheet
// name also fails the whole read, unlike malformed XML, which keeps the earlier sheets.
INSTANTIATE_TEST_SUITE_P(
    Documents, DamagedDocuments,
    ::testing::Values(
        FailureCase{"word_missing_file", Reader::Word, missing_file, "Failed to open ZIP archive"},
        FailureCase{"slides_missing_file", Reader::Slides, missing_file, "Failed to open ZIP archive"},
        FailureCase{"sheets_missing_file", Reader::Sheets, missing_file, "Failed to open ZIP archive"},
        FailureCase{"word_garbage", Reader::Word, garbage_file, "Failed to open ZIP archive"},
        FailureCase{"slides_garbage", Reader::Slides, garbage_file, "Failed to open ZIP archive"},
        FailureCase{"sheets_garbage", Reader::Sheets, garbage_file, "Failed to open ZIP archive"},
        FailureCase{"word_truncated", Reader::Word, truncated_docx, "Failed to open ZIP archive"},
        FailureCase{"word_without_document_part", Reader::Word,
                    [](const TempWorkspace& w) {
                        return write_package(w, "doc.docx", without_part(docx_parts(""), "word/document.xml"));
                    },
                    "Failed to open ZIP entry word/document.xml"},
        FailureCase{"word_part_not_utf8", Reader::Word,
                    [](const TempWorkspace& w) {
                        return write_package(w, "doc.docx", latin1_part(docx_parts(""), "word/document.xml"));
                    },
                    "is not valid UTF-8"},
        FailureCase{"slide_not_utf8", Reader::Slides,
                    [](const TempWorkspace& w) {
                        // The deck has two empty slides and only the second is corrupted, so the
                        // failure comes from a later part after the first reads cleanly.
                        return write_package(w, "deck.pptx", latin1_part(pptx_parts({"", ""}), "ppt/slides/slide2.xml"));
                    },
                    "is not valid UTF-8"},
        FailureCase{"workbook_not_utf8", Reader::Sheets,
                    [](const TempWorkspace& w) {
                        return write_package(w, "book.xlsx", latin1_part(xlsx_parts(""), "xl/workbook.xml"));
                    },
                    "is not valid UTF-8"},
        FailureCase{"sheet_name_with_undefined_entity", Reader::Sheets,
                    [](const TempWorkspace& w) {
                        // &nbsp; is not one of XML's five predefined entities, and the package
                        // declares no others.
                        return write_package(w, "book.xlsx", xlsx_parts(sheet_element("A", 1) + sheet_element("&nbsp;", 2)));
                    },
                    "Invalid sheet name in xl/workbook.xml: undefined entity reference &nbsp;"},
        FailureCase{"word_zip_bomb", Reader::Word, docx_bomb, "inflates past the limit of 67108864 bytes"},
        FailureCase{"word_text_past_the_document_limit", Reader::Word,
                    [](const TempWorkspace& w) {
                        return write_package(w, "doc.docx",
                                             docx_parts(word_paragraph(testing::text_runs(kMaxDocumentTextBytes))));
                    },
                    "Document text exceeds the limit of 16777216 bytes"},
        FailureCase{"slides_text_past_the_document_limit_together", Reader::Slides,
                    [](const TempWorkspace& w) {
                        // Each slide alone stays under the limit, but the two together pass it, so
                        // the limit counts text summed over the deck.
                        const std::string slide = slide_xml(testing::text_runs(kMaxDocumentTextBytes / 2 + 1));
                        return write_package(w, "deck.pptx", pptx_parts({slide, slide}));
                    },
                    "Document text exceeds the limit of 16777216 bytes"}),
    testing::NamedCase());

// Every reader of an open file, with a stop.
Status run_open_reader(Reader reader, const std::string& path, const std::stop_token& stop) {
    // A file that fails to open returns before any reader runs. The overloads take the open file,
    // the path for their messages, and the stop token.
    auto file = RegularFile::open(path);
    if (!file) return fail(file.error());
    switch (reader) {
        case Reader::Word: {
            auto text = extract_docx_text(*file, path, stop);
            if (!text) return fail(text.error());
            return {};
        }
        case Reader::Slides: {
            auto symbols = extract_pptx_slides(*file, path, stop);
            if (!symbols) return fail(symbols.error());
            return {};
        }
        case Reader::Sheets: {
            auto symbols = extract_xlsx_sheets(*file, path, stop);
            if (!symbols) return fail(symbols.error());
            return {};
        }
    }
    return {};
}

struct StopCase {
    std::string name;
    Reader reader;
    std::string file_name;
    std::vector<ZipPart> parts;
    // The stop message names this entry, because the stop is noticed while it is being inflated.
    std::string entry;  // the first entry the reader inflates
};

class StoppedDocuments : public ::testing::TestWithParam<StopCase> {};

// A stop ends the reading at the next chunk inflated; without one the same file reads whole.
TEST_P(StoppedDocuments, FailAtTheNextChunk) {
    TempWorkspace workspace;
    const std::string path = write_package(workspace, GetParam().file_name, GetParam().parts);
    std::stop_source stop;
    // This first run, with no stop requested, proves the package reads whole, so the second
    // failure can come only from the stop.
    auto read = run_open_reader(GetParam().reader, path, stop.get_token());
    ASSERT_TRUE(read) << read.error().message();
    // The same source is reused. Its token now reports a stop, so the reader fails at its first
    // inflated chunk.
    stop.request_stop();
    read = run_open_reader(GetParam().reader, path, stop.get_token());
    ASSERT_FALSE(read);
    // The whole message is compared, including the entry and the full path.
    EXPECT_EQ(read.error().message(), "Stopped reading ZIP entry " + GetParam().entry + " of " + path);
}

// Each package holds a single small part of content, so the first entry inflated is the one named
// here.
INSTANTIATE_TEST_SUITE_P(
    Documents, StoppedDocuments,
    ::testing::Values(StopCase{"word", Reader::Word, "doc.docx", docx_parts(word_paragraph({"alpha"})), "word/document.xml"},
                      StopCase{"slides", Reader::Slides, "deck.pptx", pptx_parts({slide_xml({"alpha"})}),
                               "ppt/slides/slide1.xml"},
                      StopCase{"sheets", Reader::Sheets, "book.xlsx", xlsx_parts(sheet_element("A", 1)),
                               "xl/workbook.xml"}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk
