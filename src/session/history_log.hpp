#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "session/session_memory.hpp"

namespace vesk {

// Appends `call` as one compact JSON line to the log of its timestamp's UTC month
// (<root>/.vesk/history/log-YYYY-MM.jsonl), creating the history folder and the log as needed;
// returns the log's path. The line and its line feed go out in one write on an O_APPEND
// descriptor, so records never interleave, and a link planted in place of the log is refused,
// not followed.
Result<std::string> append_history_record(std::string_view workspace_root, const SessionCall& call);

}  // namespace vesk
