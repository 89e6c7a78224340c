#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/rows.hpp"

namespace vesk {

// Stored path -> content hash.
using FileHashes = std::unordered_map<std::string, std::string>;

// File id -> stored char_count of every files row.
using CharCounts = std::unordered_map<std::int64_t, std::int64_t>;

// Every stored file, ascending by path (byte order).
Result<std::vector<FileRow>> get_all_files(GraphDB& db);

// Deletes the file stored under `path`, its nodes and every edge from or to one of them (edges
// stored for other files included), all under one lock. The references of other files into those
// nodes are kept as unresolved, and the names of the nodes noted as stale, for
// resolve_stale_names to resolve again. Returns the number of files rows
// deleted: 0 when the path is not stored (or cannot be looked up). The deletions commit as one
// (see write_as_one): a failure leaves the file as it was.
Result<std::int64_t> remove_file(GraphDB& db, std::string_view path);

// remove_file for a holder of the connection lock, telling `changes` what went.
Result<std::int64_t> delete_file_row(StatementCache& cache, sqlite3* c, NodeChangeLog& changes,
                                     std::string_view path);

// Path -> hash of every files row. Rows whose path or hash is not readable text are skipped;
// a step error ends the scan with the map read so far. Fails only on a poisoned lock or a
// statement that cannot be prepared.
Result<FileHashes> get_file_hashes(GraphDB& db);

// The id of the file stored under `path`, or nullopt when there is none.
Result<std::optional<std::int64_t>> get_file_id(GraphDB& db, std::string_view path);

// get_file_id for a holder of the connection lock, on a kept statement.
Result<std::optional<std::int64_t>> select_file_id(StatementCache& cache, sqlite3* c, std::string_view path);

// The names of the nodes of file `file_id`, for a holder of the connection lock.
Result<std::vector<std::string>> select_node_names(sqlite3* c, std::int64_t file_id);

// The path of file `file_id`; fails with "Query returned no rows" when there is no such file.
Result<std::string> get_file_path(GraphDB& db, std::int64_t file_id);

// The char_count of every file. A value that is not an integer fails the whole read.
Result<CharCounts> get_char_counts(GraphDB& db);

// The sum of char_count over all files, 0 for none.
Result<std::int64_t> get_total_char_count(GraphDB& db);

}  // namespace vesk
