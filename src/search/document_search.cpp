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

constexpr std::array<std::string_view, 6> kDocumentLanguages = {"pdf", "docx", "pptx", "xlsx", "jsonl", "markdown"};
constexpr std::size_t kMinTermBytes = 2;
constexpr double kK1 = 1.5;
constexpr double kB = 0.75;

// A text document is its own text, so the document text limit applies to its size; it is
// checked before the file is read.
Result<std::string> read_utf8_file(const RegularFile& file) {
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
    if (stored_path.ends_with(".docx")) return extract_docx_text(*file, stored_path);
    if (stored_path.ends_with(".pptx")) return read_pptx_text(*file, stored_path);
    if (stored_path.ends_with(".xlsx")) return read_xlsx_text(*file, stored_path);
    if (stored_path.ends_with(".pdf")) return extract_pdf_text(*file, stored_path);
    return read_utf8_file(*file);
}

// How often each query term occurs in one document, all counted in one pass over its terms.
using TermCounts = std::unordered_map<std::string_view, std::uint64_t>;

TermCounts count_query_terms(const DocumentTerms& document, const std::vector<std::string>& query_terms) {
    TermCounts counts;
    for (const auto& term : query_terms) counts.emplace(term, 0);
    for (const auto& term : document.terms) {
        if (auto found = counts.find(term); found != counts.end()) ++found->second;
    }
    return counts;
}

double score_counted(std::size_t terms, const TermCounts& counts, const std::vector<std::string>& query_terms,
                     const DocumentFrequencies& df, std::uint64_t document_count, double average_length) {
    const auto length = static_cast<double>(terms);
    const auto n = static_cast<double>(document_count);
    double score = 0.0;
    for (const auto& term : query_terms) {
        const auto tf = static_cast<double>(counts.at(term));
        if (tf <= 0.0) continue;
        const auto found = df.find(term);
        const double frequency = found == df.end() ? 0.0 : static_cast<double>(found->second);
        const double idf = std::log((n - frequency + 0.5) / (frequency + 0.5) + 1.0);
        score += tf * (kK1 + 1.0) / ((length * kB / average_length + (1.0 - kB)) * kK1 + tf) * idf;
    }
    return score;
}

bool is_ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The terms of an ASCII text, where the alphanumeric characters are the letters and digits and
// lower-casing is letter by letter: what the Unicode rules give for it, without decoding.
void add_ascii_terms(std::string_view text, std::vector<std::string>& terms) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !is_ascii_alphanumeric(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && is_ascii_alphanumeric(text[at])) ++at;
        if (at - start < kMinTermBytes) continue;
        std::string& term = terms.emplace_back(text.substr(start, at - start));
        for (char& c : term) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

}  // namespace

bool is_document_file(std::string_view language) {
    return std::find(kDocumentLanguages.begin(), kDocumentLanguages.end(), language) != kDocumentLanguages.end();
}

std::vector<std::string> tokenize_document_text(std::string_view text) {
    std::vector<std::string> terms;
    if (is_ascii(text)) {
        add_ascii_terms(text, terms);
        return terms;
    }
    for (std::string_view piece : split_alphanumeric_runs(text, false)) {
        if (piece.size() < kMinTermBytes) continue;
        if (is_ascii(piece)) {
            add_ascii_terms(piece, terms);
        } else {
            terms.push_back(to_lower_case(piece));
        }
    }
    return terms;
}

std::optional<DocumentTerms> extract_document_terms(const IndexedTrees& trees, const std::string& path) {
    auto text = read_document_text(trees, path);
    if (!text) return std::nullopt;
    std::vector<std::string> terms = tokenize_document_text(*text);
    if (terms.empty()) return std::nullopt;
    return DocumentTerms{path, std::move(terms)};
}

double score_bm25(const DocumentTerms& document, const std::vector<std::string>& query_terms,
                  const DocumentFrequencies& df, std::uint64_t document_count, double average_length) {
    return score_counted(document.terms.size(), count_query_terms(document, query_terms), query_terms, df,
                         document_count, average_length);
}

std::vector<DocumentHit> search_documents_bm25(const IndexedTrees& trees, const std::vector<std::string>& paths,
                                               const std::vector<std::string_view>& words) {
    std::vector<std::string> query_terms;
    for (std::string_view word : words) query_terms.push_back(to_lower_case(word));
    std::vector<DocumentTerms> documents;
    for (const auto& path : paths) {
        if (auto terms = extract_document_terms(trees, path)) documents.push_back(std::move(*terms));
    }
    if (documents.empty()) return {};
    std::size_t total_terms = 0;
    for (const auto& document : documents) total_terms += document.terms.size();
    const auto document_count = static_cast<std::uint64_t>(documents.size());
    const double average_length = static_cast<double>(total_terms) / static_cast<double>(document_count);
    std::vector<TermCounts> counts;
    for (const auto& document : documents) counts.push_back(count_query_terms(document, query_terms));
    DocumentFrequencies df;
    for (const auto& term : query_terms) {
        if (df.contains(term)) continue;
        const auto holding = std::count_if(counts.begin(), counts.end(), [&](const TermCounts& c) { return c.at(term) > 0; });
        df.emplace(term, static_cast<std::uint64_t>(holding));
    }
    std::vector<DocumentHit> hits;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const double score =
            score_counted(documents[d].terms.size(), counts[d], query_terms, df, document_count, average_length);
        if (score > 0.0) hits.push_back(DocumentHit{documents[d].path, score});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const DocumentHit& a, const DocumentHit& b) { return a.score > b.score; });
    if (hits.size() > kMaxDocumentHits) hits.resize(kMaxDocumentHits);
    return hits;
}

}  // namespace vesk
