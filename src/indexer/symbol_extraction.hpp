#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "graph/symbol.hpp"

namespace vesk {

// Appends to `symbols` one symbol for every node in the subtree under `cursor` whose kind the
// language's node table selects, in pre-order (a node before everything inside it, siblings in
// source order). Each symbol's scope is the name of the nearest enclosing symbol, `scope` when
// there is none. The walk keeps its own stack, so any nesting depth is safe.
// A node becomes a symbol unless its name is missing or its name or text is not valid UTF-8;
// it counts as exported when an "export_statement" or "visibility_modifier" encloses it more
// closely than any "program", "source_file" or "module" does, or when one of its direct
// children is a "visibility_modifier". Its signature is the node's first line, cut after 200
// characters with "…" appended when longer.
// REQUIRES: `cursor` was made on a node of a tree parsed from `source`.
// On return the cursor is back on the node it started on.
void extract_symbols(TSTreeCursor& cursor, std::string_view source, std::string_view language,
                     std::vector<Symbol>& symbols, const std::optional<std::string>& scope);

}  // namespace vesk
