#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_read.hpp"
#include "graph/graph_db.hpp"
#include "graph/indexing_queries.hpp"
#include "graph/pass_start.hpp"
#include "graph/symbol.hpp"
#include "indexer/edge_resolution.hpp"
#include "indexer/file_collection.hpp"
#include "indexer/indexer.hpp"
#include "syntax/syntax_parser.hpp"

namespace vesk {

struct StoredFile {
    std::uint64_t symbol_count = 0;
    std::vector<DependencyRef> refs;
    std::int64_t file_id = 0;  // the row stored
    std::string hash;          // what the row's hash is, or is to be once its edges are in
};

// What reading and parsing one file gave, before anything is stored. Made on any thread; only
// store_parsed_file touches the store.
struct ParsedFile {
    enum class Outcome {
        Parsed,          // symbols, references and the text's byte count
        NotUtf8,         // a text file that is not UTF-8: skipped
        DocumentFailed,  // a document reader failed: the file's old row must go too
        Failed,          // the file could not be read or parsed
    };
    Outcome outcome = Outcome::Parsed;
    std::vector<Symbol> symbols;
    std::vector<DependencyRef> refs;
    std::int64_t char_count = 0;
    std::string hash;  // Parsed: the SHA-256 of the bytes the symbols and references came from
    Error error;
};

// Opens the file of `entry` at `source` (where the walk found it) once, with
// RegularFile::open_inside, and parses what that descriptor holds with the reader its language
// calls for, hashing the bytes it parses: the file may have changed since the walk hashed it.
// Any failure, an exception such as an allocation failure included, is the outcome of this one
// file; a document that cannot be opened fails as a document whose reader failed. Once `stop` is
// requested a document reader stops inflating and the document fails.
ParsedFile parse_file(SyntaxParser& parser, const FileEntry& entry, const FileSource& source,
                      const std::stop_token& stop = {});

// Stores what parse_file gave: the files row and its nodes, the content hash too when the file
// has no references (else the caller stores it once the edges are resolved). The hash is that of
// the bytes parsed, never the one `entry` carries from the walk: a file that changed after the
// walk and changed back must not look unchanged beside the other content's rows. A text that is
// not UTF-8 is logged at debug level and its old row removed, as is the old row of a document
// that failed. A failure is the file's own, unless store_cannot_write says otherwise. For a
// pass (`start` given), a path that another writer wrote or removed since the pass began is
// left as that writer left it, and nothing of the file is returned.
Result<StoredFile> store_parsed_file(GraphDB& db, const FileEntry& entry, ParsedFile parsed,
                                     const PassStart* start = nullptr);

// parse_file at <root>/<entry.path> with the Indexer's parser, then store_parsed_file.
Result<StoredFile> parse_and_store_file(Indexer& indexer, const FileEntry& entry, GraphDB& db);

// Whether `error` says the database cannot take writes at all (full disk, I/O error, read-only
// file...), rather than that one statement failed.
bool store_cannot_write(const Error& error);

// Resolves the edges of the file stored under `path` and stores its hash with its last edges. A
// failure is logged and leaves the hash empty; it is returned when the store cannot write.
Status resolve_and_confirm(GraphDB& db, const std::string& path, const std::vector<DependencyRef>& refs,
                           const std::string& hash, TargetLookup& targets);

// Resolves again the edges of files stored before their references were recorded, reading each
// under `root` with RegularFile::open_inside, and stores back its hash. A file that changed since
// it was stored, or cannot be read, keeps its empty hash: the next pass indexes it afresh.
Status restore_dependent_edges(GraphDB& db, const std::string& root, const std::vector<DependentFile>& dependents,
                               TargetLookup& targets);

// Resolves, for the pass that runs, the edges of what was stored beside it (see RunningPasses)
// and stores the hashes. A file stored again since it was handed over is left to whoever stored
// it last.
Status resolve_handed_over(GraphDB& db, const HandedOver& handed, TargetLookup& targets);

// The removal of a request: remove_file (a pass that began before it leaves the path alone
// from then on), then the references that pointed into the file's nodes, or to its names, are
// resolved again against what stands without it.
Result<std::int64_t> remove_indexed_file(GraphDB& db, std::string_view path);

// What one-file indexing did with a file that it did not skip.
struct SingleFileOutcome {
    // Set when the walk leaves the file out, whatever it holds (larger than the walk's size
    // limit, a link out of the tree): its rows were removed instead, this many files rows.
    std::optional<std::int64_t> removed;
};

// Indexes the file at `path` (absolute or relative to the working directory) outside a pass and
// resolves its edges at once; while a pass runs in this process, the index is not complete yet,
// so its edges are handed to the pass (its hash stays empty until it resolves them). The other
// files' references into it are resolved again by name (see resolve_stale_names), none of them
// read. A file whose bytes are those of its complete row is not stored again. Hidden or excluded
// paths succeed without doing anything. A file of the tree that holds more than the walk's size
// limit is removed from the index as the walk would have it.
Status index_single_file(Indexer& indexer, GraphDB& db, const std::string& path);

// index_single_file for a file that the caller opens and checks: `open` is called only when `path`
// is not skipped, and everything is read from the file it gives, never reopened by name. `path`
// gives the relative path the index stores.
Result<SingleFileOutcome> index_opened_file(Indexer& indexer, GraphDB& db, const std::string& path,
                                            const std::function<Result<RegularFile>()>& open);

// For a file at `path` that the walk leaves out whatever it holds (a link out of the tree): its
// rows are removed with remove_indexed_file, under the relative path index_opened_file would
// store. Hidden or excluded paths succeed without doing anything, as there.
Result<SingleFileOutcome> remove_left_out_file(Indexer& indexer, GraphDB& db, const std::string& path);

}  // namespace vesk
