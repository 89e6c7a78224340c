#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "mcp/server.hpp"
#include "session/session_memory.hpp"

namespace vesk {

// "YYYY-MM-DD HH:MM" of an epoch-millisecond instant in UTC; seconds are dropped, and a year
// past 9999 is written with all its digits.
std::string format_timestamp_ms(std::uint64_t epoch_ms);

// <root>/.vesk/history/log-YYYY-MM.jsonl for the UTC month of `epoch_ms`.
std::string history_log_path(std::string_view workspace_root, std::uint64_t epoch_ms);

// Appends `call` as one compact JSON line to the log of its timestamp's month, creating the
// history folder and the log as needed; returns the log's path. The line and its line feed go
// out in one write on an O_APPEND descriptor, so records never interleave, and a link planted
// in place of the log is refused, not followed.
Result<std::string> append_history_record(std::string_view workspace_root, const SessionCall& call);

// The `session_log` tool: stores the request, outcome and files as a history record, indexes
// the log, and returns {"path", "status": "ok", "timestamp"}.
Result<Json> handle_session_log(McpServer& server, const Json& args);

}  // namespace vesk
