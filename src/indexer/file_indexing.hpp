#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "indexer/indexer.hpp"
#include "indexer/symbol.hpp"

namespace vesk {

struct StoredFile {
    std::uint64_t symbol_count = 0;
    std::vector<DependencyRef> refs;
};

// Reads one walked file with the reader its language calls for, stores its files row and one
// nodes row per symbol, and returns the symbol count with the file's unresolved references.
// A text file that is not UTF-8 is skipped: nothing stored, (0, no references).
Result<StoredFile> parse_and_store_file(Indexer& indexer, const FileEntry& entry, GraphDB& db);

// Indexes the file at `path` (absolute or relative to the working directory) outside a pass and
// resolves its edges at once. Hidden or excluded paths succeed without doing anything.
Status index_single_file(Indexer& indexer, GraphDB& db, const std::string& path);

}  // namespace vesk
