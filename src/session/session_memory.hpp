#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace vesk {

// One recorded tool call; also one line of a history log.
struct SessionCall {
    std::string query;
    std::optional<std::string> outcome;
    std::vector<std::string> symbols;
    std::vector<std::string> files;
    std::uint64_t tokens = 0;
    bool stale = false;
    std::uint64_t timestamp = 0;  // epoch milliseconds

    bool operator==(const SessionCall&) const = default;
};

// The calls of one daemon process, oldest first.
struct Session {
    std::string id;
    std::uint64_t timestamp = 0;  // epoch milliseconds of the first recorded call
    std::vector<SessionCall> calls;

    bool operator==(const Session&) const = default;
};

// The whole memory file: sessions in the order they were added.
struct SessionMemory {
    std::vector<Session> sessions;

    bool operator==(const SessionMemory&) const = default;
};

// Reads one SessionMemory by the strict record rules: one JSON value (white space around it
// allowed), records as objects or as arrays of all their field values in field order, unknown
// keys skipped, a repeated field key (`query` and `request` count as one field), a missing
// required field or a wrong type anywhere make the whole text unreadable. No partial result.
Result<SessionMemory> read_session_memory(std::string_view text);

// Reads one SessionCall (one history line) by the same rules.
Result<SessionCall> read_session_call(std::string_view text);

// The record with its fields in declaration order, for the memory file and the history lines.
nlohmann::ordered_json session_call_json(const SessionCall& call);

// The memory file's text: two-space indentation, fields in declaration order, no final line feed.
Result<std::string> format_session_memory(const SessionMemory& memory);

// As long as the store waits for another process's write lock.
inline constexpr std::chrono::milliseconds kSessionMemoryLockTimeout{5000};

// Appends one call (outcome null, not stale, stamped now) to the session `session_id`, adding the
// session at the end when it is new, and rewrites the memory file. The new text goes to a
// temporary file of this writer's own in `.vesk` that is flushed to disk and then put in place of
// the old file in one step, so a failure part-way leaves the previous file whole. The
// read-modify-write holds a lock on `.vesk` (waiting at most `lock_timeout` for it), so processes
// recording into one workspace at the same time keep every call. A writer that went ahead
// without it may find that the file it displaced is no longer the one it read; its own file
// stays, and it merges the displaced file's calls into its text and puts the merge in place,
// until what comes out is the file it put there itself (see MemoryFileWriter), so no writer's
// call is lost; what a writer that gave up or died left beside the file is merged in by the next
// call recorded. The file never passes kSessionMemoryMaxBytes: the oldest calls are left out as
// it would (format_session_memory_within), and a call too large to be read back even alone is
// refused with an error. An existing file that does not read as a SessionMemory, or passes
// kSessionMemoryMaxBytes, is renamed aside to "session-memory.json.unreadable-<ms>" before the
// new one takes its place; so is a displaced file of that kind. Only a missing file counts as an empty memory; any other failure to read it
// (a link or another kind of entry there, or at `.vesk`, is refused) is returned and nothing is
// written.
Status record_mcp_call(std::string_view workspace_root, std::string_view session_id, std::string_view query,
                       const std::vector<std::string>& symbols, const std::vector<std::string>& files,
                       std::uint64_t tokens, std::chrono::milliseconds lock_timeout = kSessionMemoryLockTimeout);

}  // namespace vesk
