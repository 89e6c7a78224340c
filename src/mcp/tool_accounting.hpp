#pragma once

#include <cstdint>
#include <string_view>

#include "graph/graph_db.hpp"

namespace vesk {

// Adds one answered call of `tool` to the token counters. Accounting never fails an answer: a
// store failure is logged as a warning, "record_tool_call failed in <tool>: ...", and dropped.
void account_tool_call(GraphDB& db, std::string_view tool, std::int64_t tokens_sent, std::int64_t tokens_saved);

// Accounts an answer by its size: its bytes / 4 (rounded down) as tokens sent, none saved.
void account_output(GraphDB& db, std::string_view tool, std::string_view output);

}  // namespace vesk
