#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "session/session_memory.hpp"
#include "support/temp_workspace.hpp"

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

// The workspace's memory file as read back; a failure to read it fails the test.
inline SessionMemory read_memory_file(const TempWorkspace& workspace) {
    auto memory = read_session_memory(workspace.read(kMemoryFile));
    EXPECT_TRUE(memory) << memory.error().message();
    return memory.value_or(SessionMemory{});
}

// The names in the workspace's .vesk folder, sorted.
inline std::vector<std::string> vesk_entries(const TempWorkspace& workspace) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(workspace.path() / ".vesk")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vesk::testing
