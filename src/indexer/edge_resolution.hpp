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
#include "graph/symbol.hpp"

namespace vesk {

// The symbols of every file by name, arranged to answer in a few steps which node of another file
// a name stands for: the one exported node of that name outside the file, else the one node of
// that name outside it when none is exported; none when the choice is ambiguous.
class EdgeTargets {
public:
    explicit EdgeTargets(SymbolIndex index);

    std::optional<std::int64_t> other_file_target(const std::string& name, std::int64_t file_id) const;

private:
    // A name's nodes, and its exported ones, each ordered by file.
    struct Candidates {
        std::vector<SymbolRef> all;
        std::vector<SymbolRef> exported;
    };

    std::unordered_map<std::string, Candidates> by_name_;
};

// Replaces the outgoing edges of the file stored under `path` by the edges its references
// resolve to. A reference's source is the first symbol on the last line at or above it; its
// target is the first other symbol of the same name in the file, else the node of another file
// that `targets` gives for the name. A reference
// without source or target makes no edge. Success without change when the path is not stored.
// An edge that cannot be stored is logged as a warning and does not fail the call.
Status resolve_edges(GraphDB& db, std::string_view path, const std::vector<DependencyRef>& refs,
                     const EdgeTargets& targets);

}  // namespace vesk
