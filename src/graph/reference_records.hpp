#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/symbol.hpp"

namespace vesk {

// What a file's references were resolved against, kept so that they can be resolved again when
// the nodes of a name change: a reference that found another file's node is its edge; one that
// found no node outside its file, or more than one, is a row of unresolved_refs. A name whose
// nodes changed while references to it were stored is a row of stale_names until they are
// resolved again, so that a process killed in between leaves the work to the next one.
// Every function REQUIRES the connection lock.

// One stored reference to a name from outside the file that defines it.
struct NameReference {
    std::int64_t from_id = 0;
    std::int64_t from_file_id = 0;
    std::string kind;
    std::int64_t to_id = 0;  // 0: unresolved
};

// Notes as stale the names whose candidates change when the nodes of file `file_id` (0: none)
// give way to `symbols` (null: none), and that stored references point to: an unresolved
// reference, or an edge into a node of that name. A name changes when the file's number of nodes
// of that name, or of its exported ones, changes.
Status note_changing_names(StatementCache& cache, sqlite3* c, std::int64_t file_id,
                           const std::vector<Symbol>* symbols);

// Before the nodes of file `file_id` go: the edges that other files have into them become
// unresolved references, and their names stale, so that they are resolved again against the nodes
// that stand once these have gone.
Status unresolve_references_into(StatementCache& cache, sqlite3* c, std::int64_t file_id);

// Up to `limit` stale names.
Result<std::vector<std::string>> select_stale_names(StatementCache& cache, sqlite3* c, std::size_t limit);

// Every stored reference to `name` from a file that holds a node of that name (for whose
// references the name may stand for another node than for the rest): its unresolved references
// and the edges into a node of that name in another file.
Result<std::vector<NameReference>> select_name_references(StatementCache& cache, sqlite3* c, std::string_view name);

// Points every stored reference to `name` from a file that holds no node of that name at node
// `to_id` (0: unresolved), with a few statements whatever their number.
Status retarget_references_outside(StatementCache& cache, sqlite3* c, std::string_view name, std::int64_t to_id);

// Points `reference` to `name` at node `to_id` instead (0: unresolved).
Status retarget_reference(StatementCache& cache, sqlite3* c, const NameReference& reference, std::string_view name,
                          std::int64_t to_id);

Status forget_stale_name(StatementCache& cache, sqlite3* c, std::string_view name);

// One reference as the store keeps it: an edge to node `to_id`, or, with `to_id` 0, an
// unresolved reference to `name`.
struct StoredReference {
    std::int64_t from_id = 0;
    std::int64_t to_id = 0;
    std::string_view name;
    std::string_view kind;
};

// Stores the reference, unless it is stored already.
Status insert_reference(StatementCache& cache, sqlite3* c, const StoredReference& reference);
Status delete_reference(StatementCache& cache, sqlite3* c, const StoredReference& reference);

// Whether the index was written before references were kept: its files' references must be
// resolved once more to fill unresolved_refs.
Result<bool> references_unrecorded(GraphDB& db);

// Notes that every file's references are recorded.
Status mark_references_recorded(GraphDB& db);

}  // namespace vesk
