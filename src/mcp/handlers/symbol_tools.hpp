#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

// The symbol tools answer questions about named symbols and single files from the index, as one
// Markdown string. A name or file that is not indexed gets a one-sentence answer and is not
// accounted; every complete answer adds its bytes / 4 to the tokens sent. Any store failure
// fails the call and drops the text built so far.

namespace vesk {

// `get_symbol`: every node named exactly `name` (only those of `file_path` when that exact path
// is indexed; an unindexed path restricts nothing) with its location, its source lines from disk
// compressed at `compression_level` (1 compact, 2 skeleton, anything else full), and the names of
// the nodes it depends on and that depend on it. A source file that cannot be read as UTF-8 only
// drops the code block. Fails with "Missing 'name' parameter" when `name` is no string.
Result<Json> handle_get_symbol(AppState& state, const Json& args);

// `get_dependencies`: for every node named exactly `name`, its outgoing ("out") or incoming ("in")
// edges with the other node's kind, the edge kind and the other node's file. Fails with "Missing
// 'name' parameter", "Missing 'direction' parameter" or "Invalid direction: '<text>'. Must be
// 'in' or 'out'", in that order of checking, before the store is touched.
Result<Json> handle_get_dependencies(AppState& state, const Json& args);

// `get_file_summary`: the table of every node of the indexed file `file_path` (backslashes read
// as '/'), by line and column. Fails with "Missing 'file_path' parameter".
Result<Json> handle_get_file_summary(AppState& state, const Json& args);

}  // namespace vesk
