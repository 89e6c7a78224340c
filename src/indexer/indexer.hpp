#pragma once

#include <cstddef>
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
    SyntaxParser parser;  // for one-file indexing; a pass's parse workers have their own
    std::size_t parse_workers = 1;  // threads that read and parse the files of a pass
    // A pass resolves the references of the files it leaves unchanged too: the index was
    // written before unresolved references were kept (see references_unrecorded).
    bool fill_references = false;
};

// The result of one whole-tree pass.
struct IndexStats {
    std::uint64_t scanned_files = 0;
    std::uint64_t indexed_files = 0;
    std::uint64_t symbols_extracted = 0;
};

// Makes an Indexer for `root`, reading `exclude` from <root>/.vesk/config.json. Never fails.
Indexer create_indexer(const std::string& root, std::size_t parse_workers = 1);

// Walks the tree, indexes every new or changed file, resolves the edges of the indexed files
// (and again those of unchanged files whose edges into a replaced file went with it, and those
// of the files that indexFile stored while the pass was storing, see RunningPasses), removes
// stored paths the walk no longer found and checks the node limit. `previous` is the stored path
// -> hash state (nullptr: index everything, remove nothing). Files are read and parsed on
// `parse_workers` threads and stored on this one, in walk order, in grouped transactions.
// Fails when the symbol index for edge resolution cannot be read, or when the store cannot write
// (full disk, read-only or damaged database). When `stop` is requested the documents being read
// stop inflating, and the pass ends after the file in hand (not stored when the stop made it
// fail) and commits what it stored; a file whose rows and edges are not all in has an empty
// stored hash, so the next pass indexes it again, like the files not reached.
Result<IndexStats> index_workspace(Indexer& indexer, GraphDB& db, const FileHashes* previous,
                                   std::stop_token stop = {});

}  // namespace vesk
