#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/rows.hpp"

namespace vesk {

// The hits of search_symbols(word, limit) for each word in turn, concatenated, found in one scan
// of the nodes instead of one per word: the first `limit` nodes in the store's scan order whose
// name contains the word, ASCII letters compared case-insensitively and '_' standing for any one
// character. A negative limit means no limit. REQUIRES: no word is empty or holds '%'.
Result<std::vector<SymbolHit>> search_symbols_by_words(GraphDB& db, const std::vector<std::string_view>& words,
                                                       std::int64_t limit);

}  // namespace vesk
