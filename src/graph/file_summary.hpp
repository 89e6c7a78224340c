#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"

namespace vesk {

// One files row with what get_all_files and get_char_counts read of it.
struct FileSummary {
    std::int64_t id = 0;
    std::string path;
    std::string language;
    std::int64_t char_count = 0;
};

// Every files row in one scan, in the store's scan order: what get_all_files and get_char_counts
// give together, for callers that need both. nullopt when the scan fails or a value is not what
// those two read (an id or char_count that is no integer, a path or language that is no UTF-8
// text): only they then tell which error the store gives. Fails only on a poisoned lock.
Result<std::optional<std::vector<FileSummary>>> scan_file_summaries(GraphDB& db);

}  // namespace vesk
