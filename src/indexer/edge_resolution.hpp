#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "graph/rows.hpp"
#include "graph/symbol.hpp"

namespace vesk {

// Replaces the outgoing edges of the file stored under `path` by the edges its references
// resolve to. A reference's source is the first symbol on the last line at or above it; its
// target is the first other symbol of the same name in the file, else the single exported
// (failing that, the single) symbol of that name in another file of `index`. A reference
// without source or target makes no edge. Success without change when the path is not stored.
// An edge that cannot be stored is logged as a warning and does not fail the call.
Status resolve_edges(GraphDB& db, std::string_view path, const std::vector<DependencyRef>& refs,
                     const SymbolIndex& index);

}  // namespace vesk
