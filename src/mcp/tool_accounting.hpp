#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "graph/graph_db.hpp"
#include "graph/rows.hpp"

namespace vesk {

// Adds one answered call of `tool` to the token counters once its reply is sent (run_when_reply_sent).
// Accounting never fails an answer: a store failure is logged as a warning, "record_tool_call
// failed in <tool>: ...", and dropped.
void account_tool_call(GraphDB& db, std::string_view tool, std::int64_t tokens_sent, std::int64_t tokens_saved);

// Accounts an answer by its size: its bytes / 4 (rounded down) as tokens sent, none saved.
void account_output(GraphDB& db, std::string_view tool, std::string_view output);

// Appends the call of `tool` for `query` to the session memory once its reply is sent
// (run_when_reply_sent). A failure never fails the answer: it is logged as a warning,
// "record_mcp_call failed in <tool>: ...", and dropped.
void remember_tool_call(const AppState& state, std::string_view tool, std::string_view query,
                        std::vector<std::string> symbols, std::vector<std::string> files, std::uint64_t tokens);

// The token counters for an answer of `method`; a store failure is logged as a warning,
// "get_token_stats failed in <method>: ...", and reads as all zeros.
TokenStats read_token_stats(GraphDB& db, std::string_view method);

// The share of saved tokens in all tokens, saved * 100 / (sent + saved) rounded down, as "<n>%";
// "0%" when both are 0.
std::string format_efficiency(std::uint64_t sent, std::uint64_t saved);

}  // namespace vesk
