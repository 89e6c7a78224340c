#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/rows.hpp"

namespace vesk {

// Deletes every edge whose source is a node of file `file_id`; edges into the file stay.
Status delete_file_edges(GraphDB& db, std::int64_t file_id);

// Stores the edge (from_id, to_id, kind) unless that exact row exists already, in which case
// nothing changes and no error arises. Fails when either node does not exist.
Status insert_edge(GraphDB& db, std::int64_t from_id, std::int64_t to_id, std::string_view kind);

// An edge chosen for a file, about to be stored; with no target (`to_id` 0), the reference to
// `name` is stored as unresolved (see reference_records.hpp).
struct ChosenEdge {
    std::int64_t from_id = 0;
    std::int64_t to_id = 0;
    std::string_view kind;
    std::string_view name;
};

struct EdgeInsertFailure {
    ChosenEdge edge;
    Error error;
};

// Chooses the edges of a file from its nodes (line, then column order) and its id. Called under
// the connection lock, whose connection it may read.
using EdgeChooser = std::function<Result<std::vector<ChosenEdge>>(sqlite3* c, StatementCache& cache,
                                                                  const std::vector<NodeRow>& nodes, std::int64_t file_id)>;

// Looks up the file stored under `path`, reads its nodes and its stored outgoing edges and
// unresolved references, and makes them the ones `choose` makes of its nodes: what the choice no
// longer holds is deleted, what is new goes in, the first few thousand under the same hold of the
// lock, so no other writer can replace the file part-way. Each further few thousand go in under a
// hold of their own, and only while the file is still the one read: once replaced, its new rows
// are another writer's to resolve. When the node change log moved between two holds, or another
// process committed (see foreign_commit_mark), `choose` is called again (under the lock): what it
// no longer makes goes, and all of its new choice goes in.
// A `hash` is stored for the file in the hold that sends its last edges, when they all went in
// and the file was not replaced part-way. Returns nullopt when the path is not stored, else the
// insertions that failed (each failure leaves the other edges in). A failure of the lookup, a
// read, a deletion or the hash is returned.
Result<std::optional<std::vector<EdgeInsertFailure>>> replace_file_edges(GraphDB& db, std::string_view path,
                                                                         const EdgeChooser& choose,
                                                                         std::optional<std::string_view> hash = {});

}  // namespace vesk
