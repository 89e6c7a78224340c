/*
 * Ranks workspace documents by BM25 against query words, reading each file through IndexedTrees.
 * search_documents_bm25 drives the work: it counts each path's terms in turn
 * (extract_document_terms, read_document_text, count_terms), keeping only the query-term counts
 * and the length. It then works out document frequencies and the average length over the documents
 * that yielded terms, and scores each with score_bm25. Splitting into terms goes through
 * visit_document_terms, which takes an ASCII fast path or splits Unicode alphanumeric runs.
 */
#include "search/document_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "indexer/documents/document_limits.hpp"
#include "indexer/documents/office_outline.hpp"
#include "indexer/documents/pdf_outline.hpp"
#include "indexer/documents/office_text.hpp"
#include "base/unicode.hpp"

namespace vesk {

namespace {

// The language names is_document_file accepts.
constexpr std::array<std::string_view, 6> kDocumentLanguages = {"pdf", "docx", "pptx", "xlsx", "jsonl", "markdown"};
// Measured in bytes, so a single two-byte non-ASCII character passes while a lone ASCII letter
// never becomes a term.
constexpr std::size_t kMinTermBytes = 2;
// k1 caps how much repeated occurrences add; b sets how strongly a long document is penalised
// against the average length.
constexpr double kK1 = 1.5;
constexpr double kB = 0.75;

// A text document is its own text, so the document text limit applies to its size; it is
// checked before the file is read.
Result<std::string> read_utf8_file(const RegularFile& file) {
    // The reported size is checked before any read, and read_rest is bounded by the same limit.
    if (file.size() > kMaxDocumentTextBytes) return std::unexpected(document_text_too_large());
    auto bytes = file.read_rest(kMaxDocumentTextBytes);
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return fail(describe_utf8_error(*bytes));
    return bytes;
}

// Every reader reads the descriptor the trees opened, never the name again.
Result<std::string> read_document_text(const IndexedTrees& trees, const std::string& stored_path) {
    auto file = trees.open(stored_path);
    if (!file) return fail(file.error());
    // std::string::ends_with is case-sensitive, so a path ending in ".DOCX" falls through to the
    // plain UTF-8 reader.
    if (stored_path.ends_with(".docx")) return extract_docx_text(*file, stored_path);
    if (stored_path.ends_with(".pptx")) return read_pptx_text(*file, stored_path);
    if (stored_path.ends_with(".xlsx")) return read_xlsx_text(*file, stored_path);
    if (stored_path.ends_with(".pdf")) return extract_pdf_text(*file, stored_path);
    return read_utf8_file(*file);
}

double score_counted(std::uint64_t terms, const std::unordered_map<std::string, std::uint64_t>& counts,
                     const std::vector<std::string>& query_terms, const DocumentFrequencies& df,
                     std::uint64_t document_count, double average_length) {
    const auto length = static_cast<double>(terms);
    const auto n = static_cast<double>(document_count);
    double score = 0.0;
    for (const auto& term : query_terms) {
        const auto counted = counts.find(term);
        // A query term listed twice in query_terms is scored twice, because this loop runs once
        // per entry.
        if (counted == counts.end()) continue;
        const auto tf = static_cast<double>(counted->second);
        const auto found = df.find(term);
        const double frequency = found == df.end() ? 0.0 : static_cast<double>(found->second);
        // The + 1 keeps idf above 0 even for a term in every document. With n 4 and frequency 4:
        // log(0.5/4.5 + 1) ≈ 0.105; with frequency 1: log(3.5/1.5 + 1) ≈ 1.204.
        const double idf = std::log((n - frequency + 0.5) / (frequency + 0.5) + 1.0);
        // For a document of average length, the denominator is 1.5 + tf. A single occurrence then
        // contributes 2.5/2.5 × idf, exactly idf.
        score += tf * (kK1 + 1.0) / ((length * kB / average_length + (1.0 - kB)) * kK1 + tf) * idf;
    }
    return score;
}

// The number of terms of `text` and the counts of the query terms among them.
DocumentTerms count_terms(std::string path, std::string_view text, const std::vector<std::string>& query_terms) {
    // Keyed by views into query_terms, so lookups while splitting need no allocation; repeated
    // query terms share one entry.
    std::unordered_map<std::string_view, std::uint64_t> counts;
    for (const auto& term : query_terms) counts.emplace(term, 0);
    DocumentTerms document{std::move(path), 0, {}};
    visit_document_terms(text, [&](std::string_view term) {
        // The length counts every term in the text, not only the query terms.
        ++document.length;
        if (auto found = counts.find(term); found != counts.end()) ++found->second;
    });
    for (const auto& [term, count] : counts) {
        // Zero counts are dropped here, which keeps query_term_counts limited to terms present in
        // the document.
        if (count > 0) document.query_term_counts.emplace(term, count);
    }
    return document;
}

bool is_ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The terms of an ASCII text, where the alphanumeric characters are the letters and digits and
// lower-casing is letter by letter: what the Unicode rules give for it, without decoding.
void visit_ascii_terms(std::string_view text, std::string& term, const std::function<void(std::string_view)>& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !is_ascii_alphanumeric(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && is_ascii_alphanumeric(text[at])) ++at;
        // A run that is too short is skipped without lowering; when it ends the text, the outer
        // loop stops.
        if (at - start < kMinTermBytes) continue;
        // The buffer is reused across terms so that lowering does not allocate per term.
        term.assign(text.substr(start, at - start));
        for (char& c : term) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        visit(term);
    }
}

}  // namespace

bool is_document_file(std::string_view language) {
    return std::find(kDocumentLanguages.begin(), kDocumentLanguages.end(), language) != kDocumentLanguages.end();
}

void visit_document_terms(std::string_view text, const std::function<void(std::string_view)>& visit) {
    std::string term;
    // An all-ASCII text skips Unicode run splitting entirely.
    if (is_ascii(text)) {
        visit_ascii_terms(text, term, visit);
        return;
    }
    for (std::string_view piece : split_alphanumeric_runs(text, false)) {
        if (piece.size() < kMinTermBytes) continue;
        // ASCII pieces inside a mixed text get the same letter-by-letter lowering as a wholly
        // ASCII text.
        if (is_ascii(piece)) {
            visit_ascii_terms(piece, term, visit);
        } else {
            // The lowered string is a temporary, so the view visit receives lives only for this
            // call.
            visit(to_lower_case(piece));
        }
    }
}

std::vector<std::string> tokenize_document_text(std::string_view text) {
    std::vector<std::string> terms;
    visit_document_terms(text, [&](std::string_view term) { terms.emplace_back(term); });
    return terms;
}

std::optional<DocumentTerms> extract_document_terms(const IndexedTrees& trees, const std::string& path,
                                                    const std::vector<std::string>& query_terms) {
    auto text = read_document_text(trees, path);
    if (!text) return std::nullopt;
    DocumentTerms document = count_terms(path, *text, query_terms);
    // Documents without terms are left out, so they count neither in n nor in the average length.
    if (document.length == 0) return std::nullopt;
    return document;
}

double score_bm25(const DocumentTerms& document, const std::vector<std::string>& query_terms,
                  const DocumentFrequencies& df, std::uint64_t document_count, double average_length) {
    return score_counted(document.length, document.query_term_counts, query_terms, df, document_count, average_length);
}

std::vector<DocumentHit> search_documents_bm25(const IndexedTrees& trees, const std::vector<std::string>& paths,
                                               const std::vector<std::string_view>& words) {
    std::vector<std::string> query_terms;
    // Query words are lowered to match the lowered document terms.
    for (std::string_view word : words) query_terms.push_back(to_lower_case(word));
    std::vector<DocumentTerms> documents;
    for (const auto& path : paths) {
        if (auto counted = extract_document_terms(trees, path, query_terms)) documents.push_back(std::move(*counted));
    }
    // Returning here also avoids a division by zero in the average below; every kept document has
    // length of at least 1.
    if (documents.empty()) return {};
    std::uint64_t total_terms = 0;
    for (const auto& document : documents) total_terms += document.length;
    const auto document_count = static_cast<std::uint64_t>(documents.size());
    const double average_length = static_cast<double>(total_terms) / static_cast<double>(document_count);
    DocumentFrequencies df;
    for (const auto& term : query_terms) {
        // A repeated query term gets its frequency counted only once.
        if (df.contains(term)) continue;
        const auto holding = std::count_if(documents.begin(), documents.end(),
                                           [&](const DocumentTerms& d) { return d.query_term_counts.contains(term); });
        df.emplace(term, static_cast<std::uint64_t>(holding));
    }
    std::vector<DocumentHit> hits;
    for (const auto& document : documents) {
        const double score = score_bm25(document, query_terms, df, document_count, average_length);
        // Each idf is above 0, so the score is above 0 exactly when some query term occurs.
        if (score > 0.0) hits.push_back(DocumentHit{document.path, score});
    }
    // A stable sort keeps the documents' path order among equal scores.
    std::stable_sort(hits.begin(), hits.end(), [](const DocumentHit& a, const DocumentHit& b) { return a.score > b.score; });
    if (hits.size() > kMaxDocumentHits) hits.resize(kMaxDocumentHits);
    return hits;
}

}  // namespace vesk
