/*
 * Keeps references between nodes consistent as files change. A reference is stored either as an
 * edges row to a node id or, when its to_id is 0, as an unresolved_refs row that holds the name.
 * note_changing_names adds to stale_names each name whose node count or exported count in a file
 * changes. unresolve_references_into copies edges into a file's nodes from other files as named
 * references. select_stale_names, select_name_references and the retarget functions read and move
 * the references of such names, and forget_stale_name drops a name. A metadata key records whether
 * references are still unrecorded.
 */
#include "graph/reference_records.hpp"

#include <map>
#include <utility>

#include "graph/bound_statement.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

// ?1 is bound once and used three times. The name is noted only when some unresolved reference
// carries it or some edge points at a node of that name. OR IGNORE turns a refused insert into a
// no-op.
constexpr std::string_view kNoteStaleName =
    "INSERT OR IGNORE INTO stale_names (name) SELECT ?1\n"
    "             WHERE EXISTS (SELECT 1 FROM unresolved_refs WHERE name = ?1)\n"
    "             OR EXISTS (SELECT 1 FROM nodes JOIN edges ON edges.to_id = nodes.id WHERE nodes.name = ?1)";
// Yields one truth value for whether any edge or unresolved reference exists.
constexpr std::string_view kAnyReferenceStored =
    "SELECT EXISTS (SELECT 1 FROM edges) OR EXISTS (SELECT 1 FROM unresolved_refs)";
constexpr std::string_view kFileNodeNames = "SELECT name, is_exported FROM nodes WHERE file_id = ?";
// Only edges whose source lies in another file are copied, and the edges themselves are left in
// place.
constexpr std::string_view kUnresolveReferencesInto =
    "INSERT OR IGNORE INTO unresolved_refs (from_id, name, kind)\n"
    "             SELECT edges.from_id, target.name, edges.kind\n"
    "             FROM nodes target\n"
    "             JOIN edges ON edges.to_id = target.id\n"
    "             JOIN nodes source ON source.id = edges.from_id\n"
    "             WHERE target.file_id = ?1 AND source.file_id != ?1";
// DISTINCT gives each referenced name once, even when many edges point at it.
constexpr std::string_view kNoteNamesReferencedInto =
    "INSERT OR IGNORE INTO stale_names (name)\n"
    "             SELECT DISTINCT target.name\n"
    "             FROM nodes target\n"
    "             JOIN edges ON edges.to_id = target.id\n"
    "             JOIN nodes source ON source.id = edges.from_id\n"
    "             WHERE target.file_id = ?1 AND source.file_id != ?1";
constexpr std::string_view kSelectStaleNames = "SELECT name FROM stale_names LIMIT ?";
// Only references whose source file itself holds a node of the name are selected, because there
// the name may mean a node of that same file.
constexpr std::string_view kSelectUnresolvedOfName =
    "SELECT unresolved_refs.from_id, source.file_id, unresolved_refs.kind\n"
    "             FROM unresolved_refs JOIN nodes source ON source.id = unresolved_refs.from_id\n"
    "             WHERE unresolved_refs.name = ?1 AND source.file_id IN (SELECT file_id FROM nodes WHERE name = ?1)";
// Cross-file edges into nodes of the name, limited to sources whose file also holds a node of that
// name; to_id keeps the current target.
constexpr std::string_view kSelectEdgesIntoName =
    "SELECT edges.from_id, source.file_id, edges.kind, edges.to_id\n"
    "             FROM nodes target\n"
    "             JOIN edges ON edges.to_id = target.id\n"
    "             JOIN nodes source ON source.id = edges.from_id\n"
    "             WHERE target.name = ?1 AND source.file_id != target.file_id\n"
    "             AND source.file_id IN (SELECT file_id FROM nodes WHERE name = ?1)";
// The statements below move, each in one go, the references to name ?1 whose source lies in a
// file without a node of that name: for all of them the name stands for the same node, ?2 (0:
// none).
constexpr std::string_view kResolveUnresolvedOutside =
    "INSERT OR IGNORE INTO edges (from_id, to_id, kind)\n"
    "             SELECT from_id, ?2, kind FROM unresolved_refs\n"
    "             WHERE name = ?1 AND (SELECT file_id FROM nodes WHERE id = unresolved_refs.from_id)\n"
    "             NOT IN (SELECT file_id FROM nodes WHERE name = ?1)";
// Run after the resolving insert, so the references now in edges are removed from unresolved_refs.
constexpr std::string_view kDeleteUnresolvedOutside =
    "DELETE FROM unresolved_refs\n"
    "             WHERE name = ?1 AND (SELECT file_id FROM nodes WHERE id = unresolved_refs.from_id)\n"
    "             NOT IN (SELECT file_id FROM nodes WHERE name = ?1)";
// target.id != ?2 skips edges that already point at ?2.
constexpr std::string_view kMoveEdgesOutside =
    "INSERT OR IGNORE INTO edges (from_id, to_id, kind)\n"
    "             SELECT edges.from_id, ?2, edges.kind FROM nodes target JOIN edges ON edges.to_id = target.id\n"
    "             WHERE target.name = ?1 AND target.id != ?2 AND (SELECT file_id FROM nodes WHERE id = edges.from_id)\n"
    "             NOT IN (SELECT file_id FROM nodes WHERE name = ?1)";
constexpr std::string_view kUnresolveEdgesOutside =
    "INSERT OR IGNORE INTO unresolved_refs (from_id, name, kind)\n"
    "             SELECT edges.from_id, ?1, edges.kind FROM nodes target JOIN edges ON edges.to_id = target.id\n"
    "             WHERE target.name = ?1 AND (SELECT file_id FROM nodes WHERE id = edges.from_id)\n"
    "             NOT IN (SELECT file_id FROM nodes WHERE name = ?1)";
// Removes the old edges once their copies exist. The "id != ?2" keeps edges that already point at
// the chosen node.
constexpr std::string_view kDeleteEdgesOutside =
    "DELETE FROM edges WHERE to_id IN (SELECT id FROM nodes WHERE name = ?1 AND id != ?2)\n"
    "             AND (SELECT file_id FROM nodes WHERE id = edges.from_id)\n"
    "             NOT IN (SELECT file_id FROM nodes WHERE name = ?1)";
constexpr std::string_view kDeleteEdge = "DELETE FROM edges WHERE from_id = ? AND to_id = ? AND kind = ?";
constexpr std::string_view kInsertEdge =
    "INSERT OR IGNORE INTO edges (from_id, to_id, kind)\n"
    "             VALUES (?, ?, ?)";
constexpr std::string_view kDeleteUnresolved =
    "DELETE FROM unresolved_refs WHERE from_id = ? AND name = ? AND kind = ?";
constexpr std::string_view kInsertUnresolved =
    "INSERT OR IGNORE INTO unresolved_refs (from_id, name, kind)\n"
    "             VALUES (?, ?, ?)";
constexpr std::string_view kForgetStaleName = "DELETE FROM stale_names WHERE name = ?";
constexpr std::string_view kUnrecordedKey = "references_unrecorded";
constexpr std::string_view kSelectUnrecorded = "SELECT COUNT(*) FROM metadata WHERE key = ?";
constexpr std::string_view kDeleteUnrecorded = "DELETE FROM metadata WHERE key = ?";

// Runs a cached one-row query and reads its single column as a truth value.
Result<bool> exists(StatementCache& cache, sqlite3* c, std::string_view sql) {
    auto statement = prepare_cached(cache, c, sql);
    if (!statement) return fail(statement.error());
    return read_single_truth(**statement);
}

// How many nodes of a name a file holds, and how many of them are exported.
using NameCounts = std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>>;

// Counts a file's stored nodes per name, with the exported ones counted separately.
Result<NameCounts> stored_name_counts(StatementCache& cache, sqlite3* c, std::int64_t file_id) {
    auto statement = prepare_cached(cache, c, kFileNodeNames, file_id);
    if (!statement) return fail(statement.error());
    NameCounts counts;
    const auto read_name = [](const Statement& row) -> Result<std::pair<std::string, bool>> {
        auto name = row.read_text(0);
        if (!name) return fail(name.error());
        // value_or(false) counts an unreadable is_exported as not exported, so the row is not
        // failed.
        return std::pair{std::move(*name), row.read_bool(1).value_or(false)};
    };
    auto counted = for_each_row(**statement, read_name, [&](std::pair<std::string, bool> node) {
        auto& [all, exported] = counts[std::move(node.first)];
        ++all;
        if (node.second) ++exported;
    });
    if (!counted) return fail(counted.error());
    return counts;
}

// to_id is left at 0, the mark of an unresolved reference.
Result<NameReference> read_unresolved(const Statement& row) {
    auto from_id = row.read_i64(0);
    if (!from_id) return fail(from_id.error());
    auto file_id = row.read_i64(1);
    if (!file_id) return fail(file_id.error());
    auto kind = row.read_text(2);
    if (!kind) return fail(kind.error());
    return NameReference{*from_id, *file_id, std::move(*kind), 0};
}

// Reads the same first three columns, then the current target from column 3.
Result<NameReference> read_edge_reference(const Statement& row) {
    auto reference = read_unresolved(row);
    if (!reference) return reference;
    auto to_id = row.read_i64(3);
    if (!to_id) return fail(to_id.error());
    reference->to_id = *to_id;
    return reference;
}

// A name changes when its (all, exported) pair differs between the stored nodes and `symbols`. For
// example, stored "f" as (2, 1) against two new "f" symbols with none exported gives (2, 0), so
// "f" changes. A null `symbols` counts as no nodes, so every stored name changes.
Result<std::vector<std::string>> changed_names(StatementCache& cache, sqlite3* c, std::int64_t file_id,
                                               const std::vector<Symbol>* symbols) {
    auto old_counts = stored_name_counts(cache, c, file_id);
    if (!old_counts) return fail(old_counts.error());
    NameCounts new_counts;
    if (symbols != nullptr) {
        for (const Symbol& symbol : *symbols) {
            auto& [all, exported] = new_counts[symbol.name];
            ++all;
            if (symbol.is_exported) ++exported;
        }
    }
    std::vector<std::string> changed;
    for (const auto& [name, counts] : *old_counts) {
        const auto found = new_counts.find(name);
        if (found == new_counts.end() || found->second != counts) changed.push_back(name);
    }
    for (const auto& [name, counts] : new_counts) {
        // Names that only the new symbols hold are added after the changed and removed ones.
        if (!old_counts->contains(name)) changed.push_back(name);
    }
    return changed;
}

}  // namespace

Status note_changing_names(StatementCache& cache, sqlite3* c, std::int64_t file_id,
                           const std::vector<Symbol>* symbols) {
    // Before the first reference is stored, as all through a cold pass's storing, no name can
    // be stale, and a name of many nodes would cost a look at each of them for every file.
    auto stored = exists(cache, c, kAnyReferenceStored);
    if (!stored) return fail(stored.error());
    if (!*stored) return {};
    auto names = changed_names(cache, c, file_id, symbols);
    if (!names) return fail(names.error());
    for (const std::string& name : *names) {
        // Stops at the first failed insert and returns its status.
        if (auto noted = execute_cached(cache, c, kNoteStaleName, std::string_view(name)); !noted) return noted;
    }
    return {};
}

Status unresolve_references_into(StatementCache& cache, sqlite3* c, std::int64_t file_id) {
    // The name noting runs first and stops the call if it fails.
    if (auto noted = execute_cached(cache, c, kNoteNamesReferencedInto, file_id); !noted) return noted;
    return execute_cached(cache, c, kUnresolveReferencesInto, file_id);
}

Result<std::vector<std::string>> select_stale_names(StatementCache& cache, sqlite3* c, std::size_t limit) {
    // The size_t limit is cast to int64_t for binding.
    auto statement = prepare_cached(cache, c, kSelectStaleNames, static_cast<std::int64_t>(limit));
    if (!statement) return fail(statement.error());
    return read_all_rows(**statement, [](const Statement& row) { return row.read_text(0); });
}

Result<std::vector<NameReference>> select_name_references(StatementCache& cache, sqlite3* c, std::string_view name) {
    std::vector<NameReference> references;
    {
        auto statement = prepare_cached(cache, c, kSelectUnresolvedOfName, name);
        if (!statement) return fail(statement.error());
        auto unresolved = read_all_rows(**statement, read_unresolved);
        if (!unresolved) return fail(unresolved.error());
        references = std::move(*unresolved);
    }
    auto statement = prepare_cached(cache, c, kSelectEdgesIntoName, name);
    if (!statement) return fail(statement.error());
    auto edges = read_all_rows(**statement, read_edge_reference);
    if (!edges) return fail(edges.error());
    // The unresolved references come first, then the edges, all moved into one list.
    references.insert(references.end(), std::make_move_iterator(edges->begin()), std::make_move_iterator(edges->end()));
    return references;
}

// With a target, unresolved references from outside files become edges to it, and edges to other
// nodes of the name are copied onto it. Without a target, the outside edges are copied as
// unresolved references. Both branches copy before the final delete removes the old edges, so no
// reference is dropped between the steps.
Status retarget_references_outside(StatementCache& cache, sqlite3* c, std::string_view name, std::int64_t to_id) {
    if (to_id != 0) {
        if (auto done = execute_cached(cache, c, kResolveUnresolvedOutside, name, to_id); !done) return done;
        if (auto done = execute_cached(cache, c, kDeleteUnresolvedOutside, name); !done) return done;
        if (auto done = execute_cached(cache, c, kMoveEdgesOutside, name, to_id); !done) return done;
    } else if (auto done = execute_cached(cache, c, kUnresolveEdgesOutside, name); !done) {
        return done;
    }
    return execute_cached(cache, c, kDeleteEdgesOutside, name, to_id);
}

// Deletes the reference in its current form (an edge, or an unresolved row when to_id is 0), then
// inserts it with the new target. A to_id of 0 stores it as unresolved.
Status retarget_reference(StatementCache& cache, sqlite3* c, const NameReference& reference, std::string_view name,
                          std::int64_t to_id) {
    StoredReference stored{reference.from_id, reference.to_id, name, reference.kind};
    if (auto deleted = delete_reference(cache, c, stored); !deleted) return deleted;
    stored.to_id = to_id;
    return insert_reference(cache, c, stored);
}

Status forget_stale_name(StatementCache& cache, sqlite3* c, std::string_view name) {
    return execute_cached(cache, c, kForgetStaleName, name);
}

// A nonzero to_id writes an edge; 0 writes an unresolved row keyed by name.
Status insert_reference(StatementCache& cache, sqlite3* c, const StoredReference& reference) {
    if (reference.to_id != 0) {
        return execute_cached(cache, c, kInsertEdge, reference.from_id, reference.to_id, reference.kind);
    }
    return execute_cached(cache, c, kInsertUnresolved, reference.from_id, reference.name, reference.kind);
}

// Chooses its table the same way insert_reference does, so a delete matches what insert stored.
Status delete_reference(StatementCache& cache, sqlite3* c, const StoredReference& reference) {
    if (reference.to_id != 0) {
        return execute_cached(cache, c, kDeleteEdge, reference.from_id, reference.to_id, reference.kind);
    }
    return execute_cached(cache, c, kDeleteUnresolved, reference.from_id, reference.name, reference.kind);
}

// True when a metadata row with the key exists, since the count is then nonzero.
Result<bool> references_unrecorded(GraphDB& db) {
    return db.with_connection([](sqlite3* c, StatementCache& cache) -> Result<bool> {
        auto statement = prepare_cached(cache, c, kSelectUnrecorded, kUnrecordedKey);
        if (!statement) return fail(statement.error());
        return read_single_truth(**statement);
    });
}

// Deleting the key makes references_unrecorded return false afterward; with no such row, nothing
// changes.
Status mark_references_recorded(GraphDB& db) {
    return db.with_connection(
        [](sqlite3* c, StatementCache& cache) { return execute_cached(cache, c, kDeleteUnrecorded, kUnrecordedKey); });
}

}  // namespace vesk
