/*
 * Tests document search. It covers which languages count as documents, how text splits into
 * lower-case terms, the BM25 score, and search_documents_bm25 over Markdown, JSONL, PDF, Word,
 * PowerPoint and Excel files written into a temporary workspace. Several tests pin exclusion by
 * comparing a search over many paths with a search over good.md alone. An unreadable, outside or
 * oversized document must therefore drop out of the document count and the average length as well
 * as the hits. rank_holding_every_term rebuilds the ranking from the formula with the same
 * extractors, and the last tests check the PowerPoint and Excel readers on their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "search/document_search.hpp"
#include "base/file_read.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "indexer/documents/document_limits.hpp"
#include "indexer/documents/office_outline.hpp"
#include "indexer/documents/office_text.hpp"
#include "indexer/documents/pdf_outline.hpp"
#include "support/hostile_documents.hpp"
#include "support/office_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using testing::TempWorkspace;

std::vector<std::string> hit_paths(const std::vector<DocumentHit>& hits) {
    std::vector<std::string> paths;
    for (const auto& hit : hits) paths.push_back(hit.path);
    return paths;
}

// Only these exact lower-case language names count; "Markdown", "md" and "json" do not.
TEST(IsDocumentFileTest, OnlyTheSixDocumentLanguages) {
    for (const char* language : {"pdf", "docx", "pptx", "xlsx", "jsonl", "markdown"}) {
        EXPECT_TRUE(is_document_file(language)) << language;
    }
    for (const char* language : {"parquet", "json", "xml", "rust", "Markdown", "md", ""}) {
        EXPECT_FALSE(is_document_file(language)) << language;
    }
}

// Terms are runs of Unicode letters and numbers, lower-cased, and a term of a single byte is
// dropped. "a", "7" and each digit of "1.2.3" go, while the three-byte "Ⅻ" stays. The underscore
// splits, unlike in query splitting.
TEST(TokenizeDocumentTextTest, SplitsAtNonAlphanumericsAndLowerCases) {
    struct Case {
        std::string text;
        std::vector<std::string> terms;
    };
    // The literal is split after \x7F because a hex escape would otherwise swallow the following 1
    // and 2.
    const Case cases[] = {
        {"Hello, World!", {"hello", "world"}},
        {"token_expiry", {"token", "expiry"}},
        {"a b-c 42 x1 7", {"42", "x1"}},
        {"Café CRÈME", {"café", "crème"}},
        {"ΟΔΟΣ", {"οδος"}},
        {"2½ Ⅻ", {"2½", "ⅻ"}},  // numbers of category No and Nl; Ⅻ is one character of 3 bytes
        {"1.2.3", {}},
        {"/0:9@AZ[`az{ \t\x7F" "12", {"az", "az", "12"}},  // the bytes on either side of the ASCII letters and digits
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenize_document_text(c.text), c.terms) << c.text;
}

// One document, one query term: tf 1 and dl = avgdl give 2.5 / 2.5, times ln(0.5 / 1.5 + 1).
TEST(ScoreBm25Test, MatchesTheFormula) {
    const DocumentTerms document{"a.md", 2, {{"parse", 1}, {"config", 1}}};
    const DocumentFrequencies df{{"parse", 1}, {"config", 1}, {"absent", 0}};
    const double idf = std::log(4.0 / 3.0);
    EXPECT_DOUBLE_EQ(score_bm25(document, {"parse"}, df, 1, 2.0), idf);
    // A repeated query word is scored once per occurrence, so parse, parse, config gives three
    // times the single idf; a term absent from the document scores exactly 0.
    EXPECT_DOUBLE_EQ(score_bm25(document, {"parse", "parse", "config"}, df, 1, 2.0), 3 * idf);
    EXPECT_EQ(score_bm25(document, {"absent"}, df, 1, 2.0), 0.0);
}

class DocumentSearchTest : public ::testing::Test {
protected:
    // Searches the given stored paths under the workspace root.
    std::vector<DocumentHit> search(const std::vector<std::string>& paths, const std::vector<std::string_view>& words) {
        return search_documents_bm25(IndexedTrees(workspace.str()), paths, words);
    }

    TempWorkspace workspace;
};

// b.md has two terms against a.md's fourteen, so length normalisation lifts its score. "Parsing"
// is a separate term and adds nothing, and "Parse" matches after lower-casing. c.md has no match
// and is not returned.
TEST_F(DocumentSearchTest, ShorterDocumentRanksFirstAndNonMatchesDrop) {
    workspace.write("a.md", "Parsing notes: we parse the config file and then write many more words here");
    workspace.write("b.md", "parse config");
    workspace.write("c.md", "nothing relevant");
    const auto hits = search({"a.md", "b.md", "c.md"}, {"Parse"});
    EXPECT_EQ(hit_paths(hits), (std::vector<std::string>{"b.md", "a.md"}));
    EXPECT_GT(hits[0].score, hits[1].score);
}

// All 25 documents score alike, so the hits keep the order of the given paths and stop at 20.
TEST_F(DocumentSearchTest, EqualScoresKeepPathOrderAndTwentyAreKept) {
    std::vector<std::string> paths;
    for (int i = 10; i < 35; ++i) {
        paths.push_back("doc" + std::to_string(i) + ".md");
        workspace.write(paths.back(), "the same words");
    }
    const auto hits = search(paths, {"same"});
    ASSERT_EQ(hits.size(), 20u);
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].path, paths[i]);
}

// Text splits at the underscore into token and expiry, while a query word is matched whole, so
// token_expiry finds no term; adding expiry brings a.md back.
TEST_F(DocumentSearchTest, UnderscoredQueryWordNeverMatches) {
    workspace.write("a.md", "token_expiry token expiry");
    EXPECT_TRUE(search({"a.md"}, {"token_expiry"}).empty());
    EXPECT_EQ(hit_paths(search({"a.md"}, {"token_expiry", "expiry"})), std::vector<std::string>{"a.md"});
}

// Unreadable documents do not count in N, so they change the other documents' scores too.
TEST_F(DocumentSearchTest, UnreadableDocumentsTakeNoPart) {
    workspace.write("good.md", "alpha beta");
    workspace.write("bad.md", std::string("alpha \xff beta"));
    workspace.write("broken.docx", "not a zip");
    workspace.write("numbers.xlsx", "");
    testing::write_zip(workspace.path() / "numbers.xlsx", testing::xlsx_parts(testing::sheet_element("S", 1)));
    ASSERT_EQ(::mkfifo((workspace.path() / "fifo.md").c_str(), 0600), 0);
    // bad.md has an invalid UTF-8 byte, broken.docx is no zip, fifo.md is a named pipe and gone.md
    // does not exist. numbers.xlsx has a sheet but no shared strings and so no text. The search
    // over all of them matches good.md alone.
    const std::vector<std::string> paths = {"bad.md", "broken.docx", "fifo.md", "gone.md", "good.md", "numbers.xlsx"};
    const auto alone = search({"good.md"}, {"alpha"});
    EXPECT_EQ(search(paths, {"alpha"}), alone);
}

// Stored paths that lead out of the workspace, by their text or through a link planted since the
// walk, are passed over as unreadable: the outside documents would otherwise rank first.
TEST_F(DocumentSearchTest, DocumentsOutsideTheWorkspaceTakeNoPart) {
    TempWorkspace outside;
    outside.write("secret.md", "alpha alpha");
    testing::PdfBuilder pdf;
    pdf.add_text_page("BT (alpha alpha) Tj ET");
    outside.write("secret.pdf", pdf.build());
    workspace.write("good.md", "alpha beta");
    std::filesystem::create_symlink(outside.path() / "secret.md", workspace.path() / "link.md");
    std::filesystem::create_symlink(outside.path() / "secret.pdf", workspace.path() / "link.pdf");
    std::filesystem::create_symlink(outside.path(), workspace.path() / "folder");
    const std::string climbing = "../" + outside.path().filename().string() + "/secret.md";
    // These paths leave the root in each way: an absolute path, a ../ climb, a link to a folder,
    // and links to a Markdown and a PDF file; only good.md is inside.
    const std::vector<std::string> paths = {(outside.path() / "secret.md").string(), climbing, "folder/secret.md",
                                            "good.md", "link.md", "link.pdf"};
    EXPECT_EQ(search(paths, {"alpha"}), search({"good.md"}, {"alpha"}));
}

// Each of these is small on disk or within the walk's reach, and each yields more text than one
// document may: the search passes over it as over an unreadable one.
TEST_F(DocumentSearchTest, DocumentsPastTheTextLimitTakeNoPart) {
    const std::vector<std::string> runs = testing::text_runs(kMaxDocumentTextBytes + 1);
    std::string shared_strings = "<sst>";
    for (const std::string& run : runs) shared_strings += "<si><t>" + run + "</t></si>";
    shared_strings += "</sst>";
    const std::vector<std::string> half = testing::text_runs(kMaxDocumentTextBytes / 2 + 1);
    testing::write_zip(workspace.path() / "w.docx", testing::docx_parts(testing::word_paragraph(runs)));
    testing::write_zip(workspace.path() / "s.pptx",
                       testing::pptx_parts({testing::slide_xml(half), testing::slide_xml(half)}));
    testing::write_zip(workspace.path() / "x.xlsx", testing::xlsx_parts(testing::sheet_element("S", 1), shared_strings));
    workspace.write("p.pdf", testing::shared_stream_pdf(64, testing::text_showing_content(4u << 20)));
    // m.md holds limit - 5 spaces plus the six bytes of "alpha ", one byte past the limit. s.pptx
    // spreads its text over two slides built from half the limit plus one each.
    workspace.write("m.md", std::string(kMaxDocumentTextBytes - 5, ' ') + "alpha ");
    workspace.write("good.md", "alpha beta");
    const std::vector<std::string> paths = {"good.md", "m.md", "p.pdf", "s.pptx", "w.docx", "x.xlsx"};
    EXPECT_EQ(search(paths, {"alpha"}), search({"good.md"}, {"alpha"}));
    // The four formats checked directly yield no terms at all, not a cut-down set.
    for (const auto& path : {"m.md", "s.pptx", "w.docx", "x.xlsx"}) {
        EXPECT_FALSE(extract_document_terms(IndexedTrees(workspace.str()), path, {"alpha"}).has_value()) << path;
    }
    // 16777216 is 2^24; the PowerPoint and Excel readers report the overflow as their own error.
    EXPECT_EQ(read_pptx_text((workspace.path() / "s.pptx").string()).error().message(),
              "Document text exceeds the limit of 16777216 bytes");
    EXPECT_EQ(read_xlsx_text((workspace.path() / "x.xlsx").string()).error().message(),
              "Document text exceeds the limit of 16777216 bytes");
}

// Each format's own word is found in that file only, and "shared", written into all six, hits
// every one.
TEST_F(DocumentSearchTest, EveryFormatYieldsItsText) {
    testing::write_zip(workspace.path() / "w.docx",
                       testing::docx_parts(testing::word_paragraph({"wordterm", "shared"})));
    testing::write_zip(workspace.path() / "s.pptx",
                       testing::pptx_parts({testing::slide_xml({"slideterm"}), testing::slide_xml({"shared"})}));
    testing::write_zip(workspace.path() / "x.xlsx",
                       testing::xlsx_parts(testing::sheet_element("S", 1), "<sst><si><t>cellterm shared</t></si></sst>"));
    testing::PdfBuilder pdf;
    pdf.add_text_page("BT (pdfterm shared) Tj ET");
    workspace.write("p.pdf", pdf.build());
    workspace.write("h.jsonl", "{\"query\":\"jsonterm shared\"}\n");
    workspace.write("m.md", "# markdownterm shared\n");
    const std::vector<std::string> paths = {"h.jsonl", "m.md", "p.pdf", "s.pptx", "w.docx", "x.xlsx"};
    for (const auto& [term, path] : std::vector<std::pair<std::string_view, std::string>>{
             {"wordterm", "w.docx"}, {"slideterm", "s.pptx"}, {"cellterm", "x.xlsx"},
             {"pdfterm", "p.pdf"}, {"jsonterm", "h.jsonl"}, {"markdownterm", "m.md"}}) {
        EXPECT_EQ(hit_paths(search(paths, {term})), std::vector<std::string>{path}) << term;
    }
    EXPECT_EQ(search(paths, {"shared"}).size(), 6u);
}

TEST_F(DocumentSearchTest, ExtractDocumentTermsReadsByPathEnding) {
    workspace.write("notes.pdf.md", "plain text, Plain");
    const auto terms = extract_document_terms(IndexedTrees(workspace.str()), "notes.pdf.md", {"plain", "absent"});
    ASSERT_TRUE(terms);
    EXPECT_EQ(terms->path, "notes.pdf.md");
    // The .md ending decides the reader despite the .pdf inside the name. length counts all three
    // terms, while query_term_counts holds only the query terms present, with "Plain" lower-cased
    // into a count of 2.
    EXPECT_EQ(terms->length, 3u);
    EXPECT_EQ(terms->query_term_counts, (std::unordered_map<std::string, std::uint64_t>{{"plain", 2}}));
    // "a . b" leaves no term of two bytes, and a document with no terms gives no result.
    workspace.write("empty.md", "a . b");
    EXPECT_FALSE(extract_document_terms(IndexedTrees(workspace.str()), "empty.md", {"a"}));
}

// The ranking as first written, which held every term of every document at once: the oracle for
// the ranking that counts only the query terms, one document at a time.
std::optional<std::string> oracle_text(const std::filesystem::path& file) {
    const std::string path = file.string();
    // The reader is chosen by the path's ending, and any other file is read as raw bytes up to the
    // text limit. Text that fails extraction or is not valid UTF-8 counts as unreadable.
    Result<std::string> text = path.ends_with(".docx")   ? extract_docx_text(path)
                               : path.ends_with(".pptx") ? read_pptx_text(path)
                               : path.ends_with(".xlsx") ? read_xlsx_text(path)
                               : path.ends_with(".pdf")  ? extract_pdf_text(path)
                                                         : read_file_bytes(path, kMaxDocumentTextBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

std::vector<DocumentHit> rank_holding_every_term(const std::filesystem::path& root,
                                                 const std::vector<std::string>& paths,
                                                 const std::vector<std::string_view>& words) {
    std::vector<std::string> query;
    // Query words are only lower-cased, never split, so a word holding an underscore cannot equal
    // any term.
    for (std::string_view word : words) query.push_back(to_lower_case(word));
    std::vector<std::pair<std::string, std::vector<std::string>>> documents;
    // Unreadable documents and those yielding no terms are left out before N and the average
    // length are taken.
    for (const auto& path : paths) {
        const auto text = oracle_text(root / path);
        if (!text) continue;
        std::vector<std::string> terms = tokenize_document_text(*text);
        if (!terms.empty()) documents.emplace_back(path, std::move(terms));
    }
    // With no document left the average would divide by zero, so the ranking is empty.
    if (documents.empty()) return {};
    double total = 0;
    for (const auto& document : documents) total += static_cast<double>(document.second.size());
    const auto n = static_cast<double>(documents.size());
    const double average = total / n;
    std::vector<DocumentHit> hits;
    for (const auto& [path, terms] : documents) {
        double score = 0;
        for (const auto& q : query) {
            const auto tf = static_cast<double>(std::count(terms.begin(), terms.end(), q));
            if (tf == 0) continue;
            const auto df = static_cast<double>(std::count_if(documents.begin(), documents.end(), [&](const auto& d) {
                return std::find(d.second.begin(), d.second.end(), q) != d.second.end();
            }));
            // Adding one inside the logarithm keeps idf positive even when every document holds
            // the term.
            const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1);
            // BM25 with k1 = 1.5 and b = 0.75: tf × (k1 + 1) over tf + k1 × (1 - b + b × dl /
            // avgdl). Each repeat of a query word adds its term again.
            score += tf * 2.5 / ((static_cast<double>(terms.size()) * 0.75 / average + 0.25) * 1.5 + tf) * idf;
        }
        if (score > 0) hits.push_back({path, score});
    }
    // stable_sort keeps tied documents in the order of the given paths.
    std::stable_sort(hits.begin(), hits.end(), [](const DocumentHit& a, const DocumentHit& b) { return a.score > b.score; });
    if (hits.size() > kMaxDocumentHits) hits.resize(kMaxDocumentHits);
    return hits;
}

TEST_F(DocumentSearchTest, RanksOrdinaryDocumentsAsHoldingEveryTermDid) {
    const char* const texts[] = {
        "Parsing notes: we parse the config file and then write many more words here",
        "parse config",
        "The parser reads the configuration. Config keys are parsed once; parse errors are reported.",
        "Café crème and CAFÉ au lait: the café menu",
        "token_expiry is checked before the token is refreshed; expiry comes from the config",
        "nothing relevant at all",
        "config config config config parse",
        "ΟΔΟΣ οδος Straße STRASSE 2½ Ⅻ",
    };
    std::vector<std::string> paths;
    // The 24 notes cycle three times through the eight texts. Each gets its own number of '!' and
    // a unique word{i}, so repeated texts still differ and some queries reach exactly one note.
    for (int i = 0; i < 24; ++i) {
        paths.push_back("notes/n" + std::to_string(10 + i) + ".md");
        workspace.write(paths.back(), std::string(texts[i % 8]) + std::string(static_cast<std::size_t>(i), '!') +
                                          " word" + std::to_string(i));
    }
    testing::write_zip(workspace.path() / "w.docx",
                       testing::docx_parts(testing::word_paragraph({"parse the config", "caf&#233; tokens"})));
    testing::write_zip(workspace.path() / "s.pptx",
                       testing::pptx_parts({testing::slide_xml({"Config slides"}), testing::slide_xml({"parse"})}));
    testing::write_zip(workspace.path() / "x.xlsx",
                       testing::xlsx_parts(testing::sheet_element("S", 1), "<sst><si><t>config cells</t></si></sst>"));
    testing::PdfBuilder pdf;
    pdf.add_text_page("BT (parse) Tj (config files) Tj ET");
    workspace.write("p.pdf", pdf.build());
    workspace.write("h.jsonl", "{\"query\":\"parse config\"}\n{\"query\":\"café\"}\n");
    workspace.write("bad.md", std::string("config \xff"));
    // bad.md and gone.md make both rankings skip an unreadable and a missing file.
    for (const char* path : {"bad.md", "gone.md", "h.jsonl", "p.pdf", "s.pptx", "w.docx", "x.xlsx"}) paths.push_back(path);
    // Sorting fixes the path order that decides ties in both rankings.
    std::sort(paths.begin(), paths.end());
    const std::vector<std::vector<std::string_view>> queries = {
        {"parse"}, {"Parse", "parse", "config"}, {"CONFIG"}, {"café", "straße"}, {"token_expiry", "expiry", "token"},
        {"οδος", "ⅻ"}, {"absent"}, {"word3", "word17", "relevant"},
    };
    for (const auto& words : queries) {
        const auto expected = rank_holding_every_term(workspace.path(), paths, words);
        EXPECT_EQ(search(paths, words), expected) << words.front();
        // Every query but "absent" must find something, so the comparisons are not all between
        // empty lists.
        EXPECT_EQ(expected.empty(), words.front() == "absent") << words.front();
    }
    // "config" appears in enough readable documents to fill the hit cap.
    EXPECT_EQ(search(paths, {"config"}).size(), kMaxDocumentHits);
}

TEST(ReadPptxTextTest, ReferencesAddNothingAndSplitText) {
    TempWorkspace workspace;
    const auto path = workspace.path() / "refs.pptx";
    testing::write_zip(path, testing::pptx_parts({testing::slide_xml({"caf&#233;", "AT&amp;T"})}));
    auto text = read_pptx_text(path.string());
    ASSERT_TRUE(text) << text.error().message();
    // Each text run is followed by a space, and a character or entity reference adds nothing but
    // still splits the run. "caf&#233;" leaves "caf", "AT&amp;T" leaves "AT T", and the tokenizer
    // then drops the single-byte T.
    EXPECT_EQ(*text, "caf AT T ");
    EXPECT_EQ(tokenize_document_text(*text), (std::vector<std::string>{"caf", "at"}));
}

TEST(ReadPptxTextTest, MalformedSlideKeepsItsEarlierText) {
    TempWorkspace workspace;
    const auto path = workspace.path() / "bad.pptx";
    // The mismatched closing tag stops that slide: text read before it stays, later text on the
    // slide is lost, and the next slide is still read.
    const std::string broken = "<p:sld><a:t>kept</a:t></p:x><a:t>lost</a:t></p:sld>";
    testing::write_zip(path, testing::pptx_parts({broken, testing::slide_xml({"next"})}));
    auto text = read_pptx_text(path.string());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "kept next ");
}

TEST(ReadPptxTextTest, UnreadableSlideFailsThePresentation) {
    TempWorkspace workspace;
    const auto path = workspace.path() / "bad.pptx";
    // A slide holding an invalid UTF-8 byte fails the whole file, not just that slide.
    testing::write_zip(path, testing::pptx_parts({testing::slide_xml({"fine"}), "<a:t>\xff</a:t>"}));
    EXPECT_FALSE(read_pptx_text(path.string()));
}

TEST(ReadXlsxTextTest, SharedStringsOrNothing) {
    TempWorkspace workspace;
    const auto with = workspace.path() / "with.xlsx";
    const auto without = workspace.path() / "without.xlsx";
    // Text comes from the shared-strings part, plain and rich-text runs alike, each followed by a
    // space. A workbook without that part gives empty text rather than an error, and a missing
    // file is an error.
    testing::write_zip(with, testing::xlsx_parts("", "<sst><si><t>one</t></si><si><r><t>two</t></r></si></sst>"));
    testing::write_zip(without, testing::xlsx_parts(""));
    EXPECT_EQ(read_xlsx_text(with.string()).value_or("<error>"), "one two ");
    EXPECT_EQ(read_xlsx_text(without.string()).value_or("<error>"), "");
    EXPECT_FALSE(read_xlsx_text((workspace.path() / "missing.xlsx").string()));
}

}  // namespace
}  // namespace vesk
