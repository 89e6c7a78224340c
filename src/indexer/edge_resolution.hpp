#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/node_changes.hpp"
#include "graph/rows.hpp"
#include "graph/symbol.hpp"

namespace vesk {

// Answers which node of another file a reference's name stands for: the one exported node of
// that name outside the file, else the one node of that name outside it when none is exported;
// none when there is no candidate or the choice is ambiguous.
class TargetLookup {
public:
    virtual ~TargetLookup() = default;

    // Brings the answers up to date for a choice among `refs`. REQUIRES: the connection lock,
    // held until the choice is made.
    virtual Status refresh(sqlite3* c, StatementCache& cache, const NodeChangeLog& log,
                           const std::vector<DependencyRef>& refs) = 0;
    virtual std::optional<std::int64_t> other_file_target(const std::string& name, std::int64_t file_id) const = 0;
};

// The symbols of every file by name, arranged to answer in a few steps which node of another file
// a name stands for: the one exported node of that name outside the file, else the one node of
// that name outside it when none is exported; none when the choice is ambiguous. Made from a
// read of the store and kept up to date with the node changes heard from `heard_from` on (see
// NodeChangeLog), so that nodes replaced after the read are neither targets nor missed.
// Other processes' changes are not heard. Given the foreign commit mark taken before the read
// (see foreign_commit_mark), each choice first looks whether it moved: from then on, the names
// a choice uses are read from the store as it is made, as StoredTargets reads them.
class EdgeTargets : public TargetLookup {
public:
    explicit EdgeTargets(SymbolIndex index, std::uint64_t heard_from = 0,
                         std::optional<std::int64_t> foreign_mark = {});

    // Takes in the changes `log` holds beyond those taken before. REQUIRES: the connection lock.
    void catch_up(const NodeChangeLog& log);

    Status refresh(sqlite3* c, StatementCache& cache, const NodeChangeLog& log,
                   const std::vector<DependencyRef>& refs) override;
    std::optional<std::int64_t> other_file_target(const std::string& name, std::int64_t file_id) const override;

private:
    // A name's nodes, and its exported ones, each ordered by file.
    struct Candidates {
        std::vector<SymbolRef> all;
        std::vector<SymbolRef> exported;
    };

    // What changed since the read; empty unless another writer stored or removed nodes meanwhile.
    struct Changes {
        bool read_cleared = false;  // nothing of the read stands
        std::unordered_set<std::int64_t> removed_files;
        std::unordered_map<std::string, std::vector<SymbolRef>> added;
        std::unordered_set<std::string> touched;  // names whose candidates are not the read's
    };

    void take(const NodeChange& change);
    std::optional<std::int64_t> changed_target(const std::string& name, std::int64_t file_id) const;

    std::unordered_map<std::string, Candidates> by_name_;
    std::uint64_t heard_up_to_ = 0;
    Changes changes_;
    std::optional<std::int64_t> foreign_mark_;
    std::unique_ptr<EdgeTargets> stored_now_;  // once another process wrote: the last choice's names
};

// The nodes of only the names a choice uses, read from the store as each choice is made: what one
// file costs, however large the index.
class StoredTargets : public TargetLookup {
public:
    Status refresh(sqlite3* c, StatementCache& cache, const NodeChangeLog& log,
                   const std::vector<DependencyRef>& refs) override;
    std::optional<std::int64_t> other_file_target(const std::string& name, std::int64_t file_id) const override;

private:
    EdgeTargets targets_{SymbolIndex{}};
};

// Replaces the outgoing edges of the file stored under `path` by the edges its references
// resolve to. A reference's source is the first symbol on the last line at or above it; its
// target is the first other symbol of the same name in the file, else the node of another file
// that `targets` gives for the name. A reference without source makes no edge; one without target
// is stored as unresolved, to be resolved again when the nodes of its name change (see
// resolve_stale_names). Success without change when the path is not stored. An edge that cannot
// be stored is logged as a warning and does not fail the call. A `hash` is stored for the file
// together with its last edges (see replace_file_edges).
Status resolve_edges(GraphDB& db, std::string_view path, const std::vector<DependencyRef>& refs,
                     TargetLookup& targets, std::optional<std::string_view> hash = {});

// Resolves again the stored references to each stale name (see reference_records.hpp) against
// the nodes that stand now, and forgets the name. Until then, a reference to a name whose nodes
// changed keeps the target, or the lack of one, that it had before. A few dozen names at a time
// are resolved and forgotten in one transaction, so a failure or a kill part-way leaves them
// stale with their references as they were.
Status resolve_stale_names(GraphDB& db);

}  // namespace vesk
