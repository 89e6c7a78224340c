#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "workspace/indexed_trees.hpp"

namespace vesk {

// The most documents one search returns.
inline constexpr std::size_t kMaxDocumentHits = 20;

// What the ranking needs of one document that yielded text: its stored path, its number of terms
// (repeats included) and how often each query term that occurs in it does. The terms themselves
// are counted as the text is split and never held, so a document costs its text and no more.
struct DocumentTerms {
    std::string path;
    std::uint64_t length = 0;
    std::unordered_map<std::string, std::uint64_t> query_term_counts;  // only the terms with a count above 0
};

// One ranked document.
struct DocumentHit {
    std::string path;
    double score = 0.0;
    bool operator==(const DocumentHit&) const = default;
};

// Query term -> number of documents holding it.
using DocumentFrequencies = std::unordered_map<std::string, std::uint64_t>;

// True exactly for the languages whose full text takes part in the document search:
// "pdf", "docx", "pptx", "xlsx", "jsonl" and "markdown".
bool is_document_file(std::string_view language);

// Ranks the documents at `paths` (stored paths of files of `trees`, in path order) by BM25
// (k1 1.5, b 0.75, idf with "+ 1" inside the logarithm) against the lower-cased query words.
// Every document is read from disk afresh, one at a time: a call holds one document's text at
// most, whatever the documents. One that cannot be read or yields no term takes no part. At most
// kMaxDocumentHits documents scoring above 0, best first, equal scores in path order. Never fails.
std::vector<DocumentHit> search_documents_bm25(const IndexedTrees& trees, const std::vector<std::string>& paths,
                                               const std::vector<std::string_view>& words);

// The terms of one document counted against the (lower-cased) `query_terms`; the text is chosen
// by how its path ends: ".docx", ".pptx", ".xlsx", ".pdf", otherwise the whole file as UTF-8
// text. The file is opened by `trees`, so a FIFO, a device or a link out planted in place of a
// document is skipped rather than waited on or read. Nothing when the file cannot be read, its
// text passes kMaxDocumentTextBytes (a text file: its size) or it yields no term.
std::optional<DocumentTerms> extract_document_terms(const IndexedTrees& trees, const std::string& path,
                                                    const std::vector<std::string>& query_terms);

// Hands each run of alphanumeric characters of at least 2 bytes, lower-cased, to `visit`, in
// order. The view is valid only during the call.
void visit_document_terms(std::string_view text, const std::function<void(std::string_view)>& visit);

// The terms visit_document_terms hands on, collected.
std::vector<std::string> tokenize_document_text(std::string_view text);

// The BM25 score of one document; greater than 0 exactly when a query term occurs in it.
double score_bm25(const DocumentTerms& document, const std::vector<std::string>& query_terms,
                  const DocumentFrequencies& df, std::uint64_t document_count, double average_length);

}  // namespace vesk
