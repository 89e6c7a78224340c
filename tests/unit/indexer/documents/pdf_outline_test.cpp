/*
 * Checks PDF text and page extraction on documents assembled by PdfBuilder and written to a
 * temporary workspace. extract_pdf_text joins the shown text of every page. extract_pdf_pages
 * yields one Module symbol per page, and page one's signature is an excerpt of the whole text. The
 * cases cover each text operator, stream joining and filters, encryption, broken cross-reference
 * tables and damaged files. They also cover the document-wide limits on decoded content and on
 * text, reached through repeated or nested Flate streams, and a stop token, each of which fails
 * the whole file rather than a single page.
 */
#include "indexer/documents/pdf_outline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <utility>
#include <string>
#include <vector>

#include "indexer/documents/pdf_document.hpp"
#include "support/case_names.hpp"
#include "support/cpu_time.hpp"
#include "support/hostile_documents.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using testing::PdfBuilder;
using testing::TempWorkspace;

// Writes the bytes under name, "doc.pdf" unless given, and returns the full path as a string.
std::string write_pdf(const TempWorkspace& workspace, const std::string& bytes, std::string_view name = "doc.pdf") {
    return workspace.write(name, bytes).string();
}

std::string one_page_pdf(std::string content) {
    PdfBuilder builder;
    builder.add_text_page(std::move(content));
    return builder.build();
}

// Builds the symbol expected for a page: exported, of Module kind, starting and ending on line
// number at column 1; only the signature differs between pages.
Symbol page(std::uint32_t number, std::optional<std::string> signature) {
    Symbol symbol;
    symbol.name = "Page " + std::to_string(number);
    symbol.signature = std::move(signature);
    symbol.line = number;
    symbol.col = 1;
    symbol.end_line = number;
    symbol.end_col = 1;
    symbol.is_exported = true;
    symbol.kind = SymbolKind::Module;
    return symbol;
}

struct ContentCase {
    const char* label;
    std::string content;
    std::string text;
};

// Each case holds one page's content stream and the exact text extract_pdf_text must return for
// it.
class PdfContentText : public ::testing::TestWithParam<ContentCase> {};

TEST_P(PdfContentText, ShowsTheTextOfTheTextOperators) {
    TempWorkspace workspace;
    const auto path = write_pdf(workspace, one_page_pdf(GetParam().content));
    auto text = extract_pdf_text(path);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, GetParam().text);
}

// Together the cases fix the rules. Each shown string is trimmed and followed by one blank, but a
// blank Tj string adds nothing, while a TJ array adds its blank even with no strings. Strings
// nested in a TJ array are skipped, and ET ends a line. Bytes that are not valid UTF-8 become
// replacement characters. Inline image data and dictionary operands are stepped over. Content with
// no ET ends no line, so drawing alone gives "".
INSTANTIATE_TEST_SUITE_P(
    Operators, PdfContentText,
    ::testing::Values(
        ContentCase{"two_tj_in_one_text_object", "BT /F1 12 Tf (Hello) Tj (World) Tj ET", "Hello World \n"},
        ContentCase{"tj_trims_its_string", "BT (  padded  ) Tj ET", "padded \n"},
        ContentCase{"blank_string_adds_nothing", "BT (   ) Tj ET", "\n"},
        ContentCase{"hex_string", "BT <48656C6C6F> Tj ET", "Hello \n"},
        ContentCase{"escapes_in_literal_string", "BT (a\\(b\\)\\101) Tj ET", "a(b)A \n"},
        ContentCase{"quote_operator", "BT (next) ' ET", "next \n"},
        ContentCase{"double_quote_operator_shows_third_operand", "BT 1 2 (spaced) \" ET", "spaced \n"},
        ContentCase{"tj_array_with_kerning", "BT [(Kern) -120 (ing) 40] TJ ET", "Kerning \n"},
        ContentCase{"tj_array_of_numbers_only", "BT [-10 20] TJ ET", " \n"},
        ContentCase{"tj_array_skips_nested_arrays", "BT [(a) [(b)] ( c )] TJ ET", "ac \n"},
        ContentCase{"tj_without_string_operand", "BT 5 Tj ET", "\n"},
        ContentCase{"each_et_ends_a_line", "BT (x) Tj ET BT (y) Tj ET", "x \ny \n"},
        ContentCase{"no_text_operators", "0 0 m 10 10 l S", ""},
        ContentCase{"utf8_bytes_kept", "BT (caf\xC3\xA9) Tj ET", "caf\xC3\xA9 \n"},
        ContentCase{"latin1_bytes_become_replacement_characters", "BT (\xE9t\xE9) Tj ET",
                    "\xEF\xBF\xBDt\xEF\xBF\xBD \n"},
        ContentCase{"inline_image_data_is_skipped", "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01(\xFF EI BT (after) Tj ET",
                    "after \n"},
        ContentCase{"dictionary_operands", "/Span << /ActualText (hidden) >> BDC BT (shown) Tj ET EMC", "shown \n"}),
    testing::LabelledCase());

TEST(PdfOutline, OneSymbolPerPageWithTheWholeTextOnPageOne) {
    TempWorkspace workspace;
    PdfBuilder builder;
    builder.add_text_page("BT (First) Tj ET");
    builder.add_text_page("BT (Second) Tj ET");
    builder.add_text_page("");
    // Three pages, the last with empty content.
    const auto path = write_pdf(workspace, builder.build());

    auto text = extract_pdf_text(path);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    // Page texts follow each other in page order, and the empty page adds nothing, not even a line
    // feed.
    EXPECT_EQ(*text, "First \nSecond \n");

    auto symbols = extract_pdf_pages(path);
    ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
    // The whole text "First \nSecond \n" is trimmed at its end to "First \nSecond" and given to
    // page 1; pages 2 and 3 get no signature even though page 2 has text.
    EXPECT_EQ(*symbols, (std::vector<Symbol>{page(1, "First \nSecond"), page(2, std::nullopt), page(3, std::nullopt)}));
}

TEST(PdfOutline, PagesWithoutTextHaveNoSignature) {
    TempWorkspace workspace;
    PdfBuilder builder;
    // Saving, transforming and restoring graphics state uses no text operator, so there is no text
    // and no signature.
    builder.add_text_page("q 1 0 0 1 0 0 cm Q");
    builder.add_text_page("");
    auto symbols = extract_pdf_pages(write_pdf(workspace, builder.build()));
    ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
    EXPECT_EQ(*symbols, (std::vector<Symbol>{page(1, std::nullopt), page(2, std::nullopt)}));
}

TEST(PdfOutline, NoPagesGiveNoSymbolsAndNoError) {
    TempWorkspace workspace;
    // A document with no pages is not an error: it gives no symbols and empty text.
    const auto path = write_pdf(workspace, PdfBuilder().build());
    auto symbols = extract_pdf_pages(path);
    ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
    EXPECT_TRUE(symbols->empty());
    auto text = extract_pdf_text(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "");
}

TEST(PdfOutline, PageOneExcerptIsCutAtTwoHundredCharacters) {
    TempWorkspace workspace;
    const std::string word(250, 'w');
    auto symbols = extract_pdf_pages(write_pdf(workspace, one_page_pdf("BT (" + word + ") Tj ET")));
    ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
    ASSERT_EQ(symbols->size(), 1u);
    // 250 shown characters exceed the 200-character cut, so the signature keeps the first 200 and
    // appends "..."; the trailing blank of the text is cut off with the rest.
    EXPECT_EQ(symbols->front().signature, std::string(200, 'w') + "...");
}

TEST(PdfOutline, ContentStreamsOfAPageAreJoinedWithLineFeeds) {
    TempWorkspace workspace;
    PdfBuilder builder;
    // The text object opens in one stream and closes in the other, so "one two \n" comes out only
    // if the streams are joined before decoding. The second stream is Flate-compressed and the
    // first is not, so each stream is decoded by its own filter.
    const int first = builder.add_stream("BT (one) Tj");
    const int second = builder.add_stream(testing::flate_compress("(two) Tj ET"), "/Filter /FlateDecode");
    builder.add_page({first, second});
    auto text = extract_pdf_text(write_pdf(workspace, builder.build()));
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "one two \n");
}

TEST(PdfOutline, StreamThatFailsToDecompressIsReadRaw) {
    TempWorkspace workspace;
    PdfBuilder builder;
    // The stream declares Flate but holds plain text; decompression fails, its raw bytes are read
    // instead, and the text still comes out.
    builder.add_page({builder.add_stream("BT (raw) Tj ET", "/Filter /FlateDecode")});
    auto text = extract_pdf_text(write_pdf(workspace, builder.build()));
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "raw \n");
}

TEST(PdfOutline, PageWhoseContentCannotBeDecodedAddsNoText) {
    TempWorkspace workspace;
    PdfBuilder builder;
    builder.add_text_page("BT (kept) Tj ET");
    // Pages 2 and 3 fail to decode, one with a stray bracket and one with an unterminated string.
    // Their text is dropped but the document still succeeds, with four page symbols and the text
    // of pages 1 and 4 only.
    builder.add_text_page("BT (lost) Tj ] ET");
    builder.add_text_page("BT (unterminated Tj ET");
    builder.add_text_page("BT (also kept) Tj ET");
    const auto path = write_pdf(workspace, builder.build());
    auto text = extract_pdf_text(path);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "kept \nalso kept \n");
    auto symbols = extract_pdf_pages(path);
    ASSERT_TRUE(symbols.has_value());
    EXPECT_EQ(symbols->size(), 4u);
}

TEST(PdfOutline, EncryptedWithEmptyUserPasswordIsRead) {
    TempWorkspace workspace;
    // Encrypted with an empty user password and an owner password. The assertion shows the plain
    // string is absent from the encrypted bytes, so reading "secret" back proves the content was
    // decrypted.
    const std::string encrypted = testing::encrypt_pdf(one_page_pdf("BT (secret) Tj ET"), "", "owner");
    ASSERT_EQ(encrypted.find("(secret)"), std::string::npos);
    const auto path = write_pdf(workspace, encrypted);
    auto text = extract_pdf_text(path);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "secret \n");
    auto symbols = extract_pdf_pages(path);
    ASSERT_TRUE(symbols.has_value());
    EXPECT_EQ(*symbols, (std::vector<Symbol>{page(1, "secret")}));
}

TEST(PdfOutline, EncryptedWithUserPasswordFailsAsAWhole) {
    TempWorkspace workspace;
    // With a non-empty user password neither call succeeds, rather than returning empty pages.
    const auto path = write_pdf(workspace, testing::encrypt_pdf(one_page_pdf("BT (secret) Tj ET"), "user", "owner"));
    EXPECT_FALSE(extract_pdf_text(path).has_value());
    EXPECT_FALSE(extract_pdf_pages(path).has_value());
}

TEST(PdfOutline, BrokenCrossReferenceTableIsRecovered) {
    TempWorkspace workspace;
    std::string pdf = one_page_pdf("BT (recovered) Tj ET");
    // Point every in-use entry at offset 0 and startxref past the end.
    for (std::size_t at = pdf.find(" 00000 n "); at != std::string::npos; at = pdf.find(" 00000 n ", at + 1)) {
        // at points at the generation field " 00000 n ", so the ten characters before it are the
        // entry's byte offset.
        pdf.replace(at - 10, 10, "0000000000");
    }
    // Replaces the digits between "startxref\n", whose 10 characters explain the + 10, and the
    // final "\n%%EOF" with 999999.
    pdf.replace(pdf.rfind("startxref\n") + 10, pdf.rfind("\n%%EOF") - pdf.rfind("startxref\n") - 10, "999999");
    const auto path = write_pdf(workspace, pdf);
    auto symbols = extract_pdf_pages(path);
    ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
    // Even with every offset and the startxref value wrong, the page is still found and its text
    // read.
    EXPECT_EQ(*symbols, (std::vector<Symbol>{page(1, "recovered")}));
}

TEST(PdfOutline, FilesThatAreNotPdfsFailAsAWhole) {
    TempWorkspace workspace;
    const std::string valid = one_page_pdf("BT (x) Tj ET");
    // An empty file, plain text, a bare header and the first 40 bytes of a valid PDF must all
    // fail, and so must a path that does not exist.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.pdf", ""},
        {"text.pdf", "just some text, not a PDF at all\n"},
        {"header_only.pdf", "%PDF-1.7\n"},
        {"truncated.pdf", valid.substr(0, 40)},
    };
    for (const auto& [name, bytes] : files) {
        const auto path = write_pdf(workspace, bytes, name);
        EXPECT_FALSE(extract_pdf_pages(path).has_value()) << name;
        EXPECT_FALSE(extract_pdf_text(path).has_value()) << name;
    }
    EXPECT_FALSE(extract_pdf_pages((workspace.path() / "missing.pdf").string()).has_value());
}

TEST(PdfOutline, QpdfWritesNothingToStandardOutput) {
    TempWorkspace workspace;
    std::string damaged = one_page_pdf("BT (x) Tj ET");
    // Damages the first "xref" keyword; the cut-off catalog below is a second damaged file, and
    // reading neither may print anything.
    damaged.replace(damaged.find("xref"), 4, "xxxx");
    const auto damaged_path = write_pdf(workspace, damaged, "damaged.pdf");
    const auto garbage_path = write_pdf(workspace, "%PDF-1.4\n1 0 obj << /Type /Catalog", "garbage.pdf");
    ::testing::internal::CaptureStdout();
    (void)extract_pdf_pages(damaged_path);
    (void)extract_pdf_pages(garbage_path);
    // Only standard output is captured, and the results are discarded because only that output is
    // checked.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(PdfOutline, ContentInflatingPastTheLimitFailsTheFile) {
    TempWorkspace workspace;
    // One byte of blanks more than kMaxPdfContentBytes, compressed into a small stream, must fail
    // the whole file once inflated.
    const std::string bomb = testing::flate_compress(std::string(kMaxPdfContentBytes + 1, ' '));
    PdfBuilder builder;
    builder.add_page({builder.add_stream(bomb, "/Filter /FlateDecode")});
    const auto path = write_pdf(workspace, builder.build());
    EXPECT_FALSE(extract_pdf_text(path).has_value());
    EXPECT_FALSE(extract_pdf_pages(path).has_value());
}

TEST(PdfOutline, OneStreamReferencedOverAndOverCountsAgainstTheLimit) {
    TempWorkspace workspace;
    PdfBuilder builder;
    const int stream =
        builder.add_stream(testing::flate_compress(std::string(8 * 1024 * 1024, ' ')), "/Filter /FlateDecode");
    builder.add_page(std::vector<int>(9, stream));
    const auto path = write_pdf(workspace, builder.build());
    EXPECT_FALSE(extract_pdf_pages(path).has_value());
}

// The content limit is one for the whole document: pages that each name one stream of their own
// share it, and so do pages that all name the same stream.
TEST(PdfOutline, ContentOfAllPagesTogetherCountsAgainstTheLimit) {
    TempWorkspace workspace;
    // Each page carries an eighth of the limit, 8388608 bytes. Seven pages stay within 67108864
    // bytes in total while nine go over, and the message names page 8.
    const std::string eighth = std::string(kMaxPdfContentBytes / 8, ' ');
    const auto path = write_pdf(workspace, testing::shared_stream_pdf(9, eighth));
    const auto within = write_pdf(workspace, testing::shared_stream_pdf(7, eighth), "within.pdf");
    EXPECT_EQ(extract_pdf_pages(path).error().message(), "PDF content exceeds 67108864 bytes at page 8");
    EXPECT_FALSE(extract_pdf_text(path).has_value());
    EXPECT_EQ(extract_pdf_pages(within).value_or(std::vector<Symbol>{}).size(), 7u);
}

// A small file whose pages all show the same stream of text: its text passes the document limit
// long before its content does.
TEST(PdfOutline, TextPastTheDocumentLimitFailsTheFile) {
    TempWorkspace workspace;
    // 4u << 20 gives 4194304 bytes of text per page, so about four of the 64 pages reach the
    // 16777216-byte text limit; both calls report the same text error.
    const auto path = write_pdf(workspace, testing::shared_stream_pdf(64, testing::text_showing_content(4u << 20)));
    ASSERT_LT(workspace.read("doc.pdf").size(), 64u * 1024);
    EXPECT_EQ(extract_pdf_text(path).error().message(), "Document text exceeds the limit of 16777216 bytes");
    EXPECT_EQ(extract_pdf_pages(path).error().message(), "Document text exceeds the limit of 16777216 bytes");
}

// Small files of Flate inside Flate that run the decoders for half a minute and more unless
// decoding stops at the limit: 16 GiB of zeros under two layers, and 8 GiB of empty blocks under
// a third layer that decode to nothing at all, so that only what passes between the layers can
// be counted. The CPU time of the calling thread bounds the reading, whatever else the machine
// does; small versions of both show that they are sound streams.
TEST(PdfOutline, FlateInsideFlateStopsDecodingAtTheLimit) {
    TempWorkspace workspace;
    // page_content(0) ends in a line feed after the decoded bytes: 8 << 20 zero bytes for the
    // nested variant, and nothing at all for the empty-blocks variant.
    const std::pair<std::string, std::string> small[] = {
        {testing::flate_in_flate_pdf(std::uint64_t{8} << 20), std::string(std::size_t{8} << 20, '\0') + "\n"},
        {testing::empty_blocks_pdf(std::uint64_t{8} << 20), "\n"},
    };
    for (const auto& [pdf, content] : small) {
        auto document = PdfDocument::load(write_pdf(workspace, pdf, "small.pdf"));
        ASSERT_TRUE(document) << document.error().message();
        EXPECT_EQ(document->page_content(0), content);
    }
    for (const std::string& pdf :
         {testing::flate_in_flate_pdf(std::uint64_t{16} << 30), testing::empty_blocks_pdf(std::uint64_t{8} << 30)}) {
        ASSERT_LT(pdf.size(), 64u * 1024);
        const auto bomb = write_pdf(workspace, pdf, "bomb.pdf");
        const std::chrono::nanoseconds started = testing::thread_cpu_time();
        EXPECT_EQ(extract_pdf_pages(bomb).error().message(), "PDF content exceeds 67108864 bytes at page 1");
        EXPECT_EQ(extract_pdf_text(bomb).error().message(), "PDF content exceeds 67108864 bytes at page 1");
        // Both extractions together must use under 10 seconds of this thread's CPU, and both must
        // report the limit at page 1.
        EXPECT_LT(testing::thread_cpu_time() - started, std::chrono::seconds(10));
    }
}

// Once a stop is asked for, the next content the document decodes fails it; without a stop the
// same file is read in full.
TEST(PdfOutline, StopEndsTheDecodingAndFailsTheFile) {
    TempWorkspace workspace;
    const auto path = write_pdf(workspace, one_page_pdf("BT (alpha) Tj ET"));
    auto file = RegularFile::open(path);
    ASSERT_TRUE(file);
    std::stop_source stop;
    // The overload taking an open RegularFile, its path and a stop token; with no stop requested,
    // the page is read in full.
    auto pages = extract_pdf_pages(*file, path, stop.get_token());
    ASSERT_TRUE(pages) << pages.error().message();
    EXPECT_EQ(*pages, std::vector<Symbol>{page(1, "alpha")});
    // The same open file is read again after the stop, so only the token explains the failure,
    // which is reported at page 1.
    stop.request_stop();
    EXPECT_EQ(extract_pdf_pages(*file, path, stop.get_token()).error().message(), "Stopped reading PDF at page 1");
}

}  // namespace
}  // namespace vesk
