#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "graph/rows.hpp"

namespace vesk {

struct SearchSymbol {
    std::string name;
    std::string kind;
    std::uint32_t line = 0;
    bool operator==(const SearchSymbol&) const = default;
};

// The in-memory TF-IDF index over symbol names. Each file with symbols is one document.
struct SearchIndex {
    std::map<std::string, std::map<std::string, float>> index;     // term -> path -> weight
    std::map<std::string, std::vector<SearchSymbol>> documents;    // path -> symbols, in build order
    std::uint64_t doc_count = 0;
};

// The index shared by the start-up build and the requests, behind a lock of its own.
class SearchEngine {
public:
    // Runs `operation(SearchIndex&)` under the engine's lock and returns what it returns. The
    // start-up build holds the lock for the whole build, so a request arriving meanwhile waits
    // for the finished index.
    template <typename Operation>
    auto with_index(Operation&& operation) -> std::invoke_result_t<Operation, SearchIndex&> {
        std::lock_guard lock(mutex_);
        return operation(index_);
    }

private:
    std::mutex mutex_;
    SearchIndex index_;
};

// One ranked file: the file's first symbol and the file's score.
struct SearchHit {
    std::string path;
    std::string name;
    std::string kind;
    std::uint32_t line = 0;
    float score = 0.0f;
    bool operator==(const SearchHit&) const = default;
};

inline constexpr std::size_t kMaxSearchHits = 20;
// The score of a hit found by the substring fallback rather than by the ranking.
inline constexpr float kFallbackScore = 0.3f;

// Builds a fresh index from symbol rows taken one at a time, so that the rows of a large index
// need not be held all at once. All arithmetic is in 32-bit floats: tf = count / total words of
// the file, idf = ln(doc_count / df), weight = tf * idf.
class SearchIndexBuilder {
public:
    void add(const SymbolHit& row);

    // The index of the rows added, each word's weights worked out now.
    SearchIndex finish() &&;

private:
    SearchIndex index_;
};

// Fills the engine from every stored symbol row, replacing what it held, as SearchIndexBuilder does.
void build_search_index(SearchIndex& engine, const std::vector<SymbolHit>& rows);

// At most kMaxSearchHits files, best cosine score first; equal scores keep path order. When no
// file scores above 0, falls back to the files with a symbol whose lower-cased name contains a
// query word (score kFallbackScore, the first such symbol of each file, in path order).
// An empty query or an empty index gives nothing.
std::vector<SearchHit> search_symbols_tfidf(const SearchIndex& engine, std::string_view query);

}  // namespace vesk
