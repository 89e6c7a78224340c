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

// One exported node with the path of its file.
struct ExportedSymbol {
    std::string path;
    NodeRow node;
    bool operator==(const ExportedSymbol&) const = default;
};

// One node with the path of its file.
struct NodeNameRow {
    std::int64_t id = 0;
    std::string name;
    std::string path;
    bool operator==(const NodeNameRow&) const = default;
};

// File id -> number of nodes; files without nodes are absent.
using SymbolCounts = std::unordered_map<std::int64_t, std::int64_t>;

// Every node named exactly `name`, limited to file `file_id` when given, in the database's scan order.
Result<std::vector<NodeRow>> find_nodes_by_name(GraphDB& db, std::string_view name,
                                                std::optional<std::int64_t> file_id = std::nullopt);

Result<SymbolCounts> get_symbol_counts(GraphDB& db);

// Nodes whose name contains `query`, ASCII letters compared case-insensitively. The query's
// '%' and '_' keep their LIKE meaning. A negative `limit` means no limit; 0 yields nothing. A
// query longer than the LIKE pattern SQLite takes, less the pattern's two '%', fails with
// "Query too long: <n> bytes, the symbol search takes at most <m> bytes".
Result<std::vector<SymbolHit>> search_symbols(GraphDB& db, std::string_view query, std::int64_t limit);

// The nodes of file `file_id`, by line, then column.
Result<std::vector<NodeRow>> get_file_nodes(GraphDB& db, std::int64_t file_id);

// get_file_nodes for a holder of the connection lock, on a kept statement.
Result<std::vector<NodeRow>> select_file_nodes(StatementCache& cache, sqlite3* c, std::int64_t file_id);

// Every node by name. Unlike a NodeRow read, an unreadable is_exported fails the whole read.
Result<SymbolIndex> get_symbol_index(GraphDB& db);

// The nodes named `name`, read as get_symbol_index reads them, for a holder of the connection lock.
Result<std::vector<SymbolRef>> select_symbols_named(StatementCache& cache, sqlite3* c, std::string_view name);

// get_symbol_index from what is committed, read without holding the connection lock (see
// GraphDB::with_committed_snapshot): for a whole pass's edges, where the read is long.
Result<SymbolIndex> get_committed_symbol_index(GraphDB& db);

// Every node whose is_exported is 1, ascending by file path, then by name (byte order). The first
// step or column failure fails the whole read; no partial list is returned.
Result<std::vector<ExportedSymbol>> get_exported_symbols(GraphDB& db);

// Every node whose file is stored, in the join's scan order. Fails like get_all_edges.
Result<std::vector<NodeNameRow>> get_all_node_names(GraphDB& db);

}  // namespace vesk
