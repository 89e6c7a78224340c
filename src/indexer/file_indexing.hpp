#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "indexer/indexer.hpp"
#include "graph/symbol.hpp"

namespace vesk {

struct StoredFile {
    std::uint64_t symbol_count = 0;
    std::vector<DependencyRef> refs;
};

// Reads one walked file with the reader its language calls for, stores its files row and one
// nodes row per symbol, and returns the symbol count with the file's unresolved references.
// A text file that is not UTF-8 is skipped: nothing stored, (0, no references).
// A file with references is stored with an empty hash: it reads as changed until the caller has
// resolved its edges and stored the hash with `confirm_file_hash`, so a process killed before
// that indexes the file again on its next pass.
Result<StoredFile> parse_and_store_file(Indexer& indexer, const FileEntry& entry, GraphDB& db);

// Stores the content hash of a file whose edges have been resolved; a failure is logged.
void confirm_file_hash(GraphDB& db, const std::string& path, const std::string& hash);

// Indexes the file at `path` (absolute or relative to the working directory) outside a pass and
// resolves its edges at once. Hidden or excluded paths succeed without doing anything.
Status index_single_file(Indexer& indexer, GraphDB& db, const std::string& path);

}  // namespace vesk
