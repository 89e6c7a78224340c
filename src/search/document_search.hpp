#pragma once

#include <cstdint>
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

// One document that yielded text: its stored path and its lower-cased terms, repeats included.
struct DocumentTerms {
    std::string path;
    std::vector<std::string> terms;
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
// Every document is read from disk afresh; one that cannot be read or yields no term takes no
// part. At most kMaxDocumentHits documents scoring above 0, best first, equal scores in path
// order. Never fails.
std::vector<DocumentHit> search_documents_bm25(const IndexedTrees& trees, const std::vector<std::string>& paths,
                                               const std::vector<std::string_view>& words);

// The terms of one document, chosen by how its path ends: ".docx", ".pptx", ".xlsx", ".pdf",
// otherwise the whole file as UTF-8 text. The file is opened by `trees`, so a FIFO, a device or a
// link out planted in place of a document is skipped rather than waited on or read. Nothing when
// the file cannot be read, its text passes kMaxDocumentTextBytes (a text file: its size) or it
// yields no term.
std::optional<DocumentTerms> extract_document_terms(const IndexedTrees& trees, const std::string& path);

// The runs of alphanumeric characters of at least 2 bytes, lower-cased, in order.
std::vector<std::string> tokenize_document_text(std::string_view text);

// The BM25 score of one document; greater than 0 exactly when a query term occurs in it.
double score_bm25(const DocumentTerms& document, const std::vector<std::string>& query_terms,
                  const DocumentFrequencies& df, std::uint64_t document_count, double average_length);

}  // namespace vesk
