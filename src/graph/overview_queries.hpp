#pragma once

#include <string>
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

// Every node whose is_exported is 1, ascending by file path, then by name (byte order). The first
// step or column failure fails the whole read; no partial list is returned.
Result<std::vector<ExportedSymbol>> get_exported_symbols(GraphDB& db);

}  // namespace vesk
