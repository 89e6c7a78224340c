#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "session/session_memory.hpp"

namespace vesk::testing {

// The memory file of a test workspace, from its root.
inline const std::string kMemoryFile = ".vesk/session-memory.json";

// A call as record_mcp_call makes it, with only a query and a time.
inline SessionCall make_call(std::string query, std::uint64_t timestamp) {
    SessionCall call;
    call.query = std::move(query);
    call.timestamp = timestamp;
    return call;
}

}  // namespace vesk::testing
