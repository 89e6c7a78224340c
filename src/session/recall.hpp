#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_memory.hpp"

namespace vesk {

inline constexpr std::uint64_t kDefaultRecallLimit = 20;

// Which recorded calls to recall.
struct RecallRequest {
    std::optional<std::string> query;  // matched case-insensitively against query and outcome
    std::uint64_t limit = kDefaultRecallLimit;
};

// The calls of the memory file and of every history log (<root>/.vesk/history/*.jsonl, in the
// order the folder lists them; subfolders are not entered), newest first, the memory file's
// first on equal timestamps, keeping those matching `request.query` (Unicode lower case), at most
// `request.limit`. Unreadable files and lines are passed over; recall never fails.
std::vector<SessionCall> recall_session_calls(std::string_view workspace_root, const RecallRequest& request);

// The Markdown answer: "### Session Recall" and one entry per call, or the line saying that
// nothing was recorded (or, when `searched`, that nothing matched).
std::string format_session_recall(const std::vector<SessionCall>& calls, bool searched);

// The first five names in backticks joined by ", ", then " … (+N more)" for the rest.
// REQUIRES: !names.empty().
std::string format_name_list(const std::vector<std::string>& names);

}  // namespace vesk
