#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "mcp/server.hpp"

namespace vesk {

// The first five names in backticks joined by ", ", then " … (+N more)" for the rest.
// REQUIRES: !names.empty().
std::string format_name_list(const std::vector<std::string>& names);

// The `session_recall` tool: the calls of the memory file and of every history log, newest
// first, optionally filtered by a case-insensitive `query` and cut to `limit` (default 20), as
// one Markdown string. Unreadable files and lines are passed over; it never fails.
Result<Json> handle_session_recall(McpServer& server, const Json& args);

}  // namespace vesk
