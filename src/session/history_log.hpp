#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/open_folder.hpp"
#include "session/session_memory.hpp"

namespace vesk {

// Appends `call` as one compact JSON line to the log of its timestamp's UTC month
// (<root>/.vesk/history/log-YYYY-MM.jsonl), creating the history folder and the log as needed;
// returns the log's path. The line and its line feed go out in one write on an O_APPEND
// descriptor, so records never interleave, and a link planted in place of the log is refused,
// not followed.
// A record whose line would be longer than a log is read back with (kHistoryLogMaxBytes) is
// refused with "The history record takes N bytes, more than the M bytes a history log is read
// back with", and nothing is written.
Result<std::string> append_history_record(std::string_view workspace_root, const SessionCall& call);

// The newest whole lines of the history log `name` in `history` that fit in kHistoryLogMaxBytes:
// all of it while it is that short, else the part of its last kHistoryLogMaxBytes bytes from the
// first line that starts there. nullopt when there is no such log. A log grows past what is read
// back and its newest records still read.
Result<std::optional<std::string>> read_history_log(const OpenFolder& history, std::string_view name);

}  // namespace vesk
