#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/node_queries.hpp"
#include "graph/rows.hpp"

namespace vesk {

// Nodes per file id, held as a list sorted by id rather than a map, each id once.
class NodeCounts {
public:
    NodeCounts() = default;
    // From (file id, nodes) runs in any order; the runs of one id are added up.
    explicit NodeCounts(std::vector<std::pair<std::int64_t, std::int64_t>> runs);

    // The nodes of the file, 0 when it has none.
    std::int64_t of(std::int64_t file_id) const;
    std::size_t size() const { return counts_.size(); }

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> counts_;
};

struct WordSearch {
    std::vector<SymbolHit> hits;
    // What get_symbol_counts gives, counted on the way: the scan reads every node. nullopt when
    // nothing was scanned (no word, a limit of 0) or the database's own queries had to answer.
    std::optional<NodeCounts> node_counts;
};

struct LikeWord;

// The hits of search_symbols(word, limit) for each word in turn, concatenated, found in one scan
// of the nodes instead of one per word: the first `limit` nodes in the store's scan order whose
// name contains the word, ASCII letters compared case-insensitively and '_' standing for any one
// character. A negative limit means no limit. The scan may be split by node id into parts read
// at once (GraphDB::read_in_parallel); the parts' hits, taken in id order, are those of the one
// scan. REQUIRES: no word is empty or holds '%'.
class WordScan {
public:
    // What one part found: its first hits for each word, and its nodes per file id as runs.
    struct Part {
        std::vector<std::vector<SymbolHit>> hits;
        std::vector<std::pair<std::int64_t, std::int64_t>> node_runs;
    };

    WordScan(const std::vector<std::string_view>& words, std::int64_t limit);
    ~WordScan();
    WordScan(const WordScan&) = delete;
    WordScan& operator=(const WordScan&) = delete;

    // Without a word or with a limit of 0 nothing is scanned, and nothing counted.
    bool needed() const;
    // Splits the nodes' ids into up to `parts` ranges of about equal width.
    Status split(GraphDB& db, std::size_t parts);
    std::size_t parts() const;
    // Scans the nodes of one part on `c`. Distinct parts may be scanned at the same time.
    Status scan(sqlite3* c, std::size_t part);
    // The hits of every part, and the node counts; when a part could not stand for the
    // database's own queries (a value it cannot read), the hits of those queries and no count.
    // REQUIRES: when needed, split and then every part scanned.
    Result<WordSearch> finish(GraphDB& db);

private:
    std::vector<std::string_view> words_;
    std::vector<LikeWord> folded_words_;
    std::int64_t limit_;
    std::size_t row_limit_;
    std::vector<std::int64_t> starts_;      // the first id of each part
    std::vector<std::optional<Part>> parts_;  // nullopt for a part that could not be scanned
};

// The whole word search in `parts` parts, read on up to `readers` threads at once.
Result<WordSearch> search_symbols_by_words(GraphDB& db, const std::vector<std::string_view>& words, std::int64_t limit,
                                           std::size_t parts = 1, std::size_t readers = 1);

}  // namespace vesk
