#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/rows.hpp"
#include "graph/statement.hpp"

namespace vesk {

// File id -> stored char_count of every files row.
using CharCounts = std::unordered_map<std::int64_t, std::int64_t>;

// One file outside a set of files, with the number of edges between it and the set.
struct RelatedFile {
    std::string path;
    std::int64_t edge_count = 0;
    bool operator==(const RelatedFile&) const = default;
};

// The hits of search_symbols(word, limit) for each word in turn, concatenated, found in one scan
// of the nodes instead of one per word: the first `limit` nodes in the store's scan order whose
// name contains the word, ASCII letters compared case-insensitively and '_' standing for any one
// character. A negative limit means no limit. REQUIRES: no word is empty or holds '%'.
Result<std::vector<SymbolHit>> search_symbols_by_words(GraphDB& db, const std::vector<std::string_view>& words,
                                                       std::int64_t limit);

// The char_count of every file. A value that is not an integer fails the whole read.
Result<CharCounts> get_char_counts(GraphDB& db);

// The sum of char_count over all files, 0 for none.
Result<std::int64_t> get_total_char_count(GraphDB& db);

// At most 10 files outside `paths`, ranked by the edges from `paths` into them plus the edges
// from them into `paths`, most first, ties by path ascending.
Result<std::vector<RelatedFile>> get_related_files(GraphDB& db, const std::vector<std::string>& paths);

// Columns: path (text), edge count (64-bit integer).
Result<RelatedFile> read_related_file_row(const Statement& row);

}  // namespace vesk
