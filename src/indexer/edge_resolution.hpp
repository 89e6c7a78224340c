#pragma once

#include <cstdint>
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

// The symbols of every file by name, arranged to answer in a few steps which node of another file
// a name stands for: the one exported node of that name outside the file, else the one node of
// that name outside it when none is exported; none when the choice is ambiguous. Made from a
// read of the store and kept up to date with the node changes heard from `heard_from` on (see
// NodeChangeLog), so that nodes replaced after the read are neither targets nor missed.
class EdgeTargets {
public:
    explicit EdgeTargets(SymbolIndex index, std::uint64_t heard_from = 0);

    // Takes in the changes `log` holds beyond those taken before. REQUIRES: the connection lock.
    void catch_up(const NodeChangeLog& log);

    std::optional<std::int64_t> other_file_target(const std::string& name, std::int64_t file_id) const;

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
};

// Replaces the outgoing edges of the file stored under `path` by the edges its references
// resolve to. A reference's source is the first symbol on the last line at or above it; its
// target is the first other symbol of the same name in the file, else the node of another file
// that `targets` gives for the name. A reference
// without source or target makes no edge. Success without change when the path is not stored.
// An edge that cannot be stored is logged as a warning and does not fail the call. A `hash` is
// stored for the file together with its last edges (see replace_file_edges).
Status resolve_edges(GraphDB& db, std::string_view path, const std::vector<DependencyRef>& refs,
                     EdgeTargets& targets, std::optional<std::string_view> hash = {});

}  // namespace vesk
