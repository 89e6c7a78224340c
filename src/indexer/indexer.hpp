#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "base/error.hpp"
#include "graph/file_queries.hpp"
#include "graph/graph_db.hpp"
#include "syntax/syntax_parser.hpp"
#include "indexer/walk_config.hpp"

namespace vesk {

// The context of one indexing operation on one tree; made per operation, never shared
// between threads.
struct Indexer {
    std::string root;  // exactly as the caller passed it
    WalkConfig walk_config;
    SyntaxParser parser;
};

// The result of one whole-tree pass.
struct IndexStats {
    std::uint64_t scanned_files = 0;
    std::uint64_t indexed_files = 0;
    std::uint64_t symbols_extracted = 0;
};

// Makes an Indexer for `root`, reading `exclude` from <root>/.vesk/config.json. Never fails.
Indexer create_indexer(const std::string& root);

// Walks the tree, indexes every new or changed file, resolves the edges of the indexed files,
// removes stored paths the walk no longer found and checks the node limit. `previous` is the
// stored path -> hash state (nullptr: index everything, remove nothing). Fails only when the
// symbol index for edge resolution cannot be read. When `stop` is requested the pass ends after
// the file in hand; the files it stored whose edges were not resolved keep their symbols and an
// empty stored hash, so the next pass indexes them again, like the files not reached.
Result<IndexStats> index_workspace(Indexer& indexer, GraphDB& db, const FileHashes* previous,
                                   std::stop_token stop = {});

}  // namespace vesk
