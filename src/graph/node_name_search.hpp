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

// The hits of search_symbols(word, limit) for each word in turn, concatenated, found in one scan
// of the nodes instead of one per word: the first `limit` nodes in the store's scan order whose
// name contains the word, ASCII letters compared case-insensitively and '_' standing for any one
// character. A negative limit means no limit. REQUIRES: no word is empty or holds '%'.
Result<WordSearch> search_symbols_by_words(GraphDB& db, const std::vector<std::string_view>& words, std::int64_t limit);

}  // namespace vesk
