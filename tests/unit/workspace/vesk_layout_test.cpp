#include <gtest/gtest.h>

#include <string>

#include "workspace/vesk_layout.hpp"

namespace vesk {
namespace {

// Paths are shown and stored as they are built, so the root text must come through unchanged:
// no "./" added to an empty root, no second '/' after a root ending in one.
TEST(VeskLayoutTest, JoinsTheRootTextUnchanged) {
    struct Case {
        std::string root;
        std::string memory;
        std::string history_log;
    };
    const Case cases[] = {
        {"ws/", "ws/.vesk/session-memory.json", "ws/.vesk/history/log-2024-01.jsonl"},
        {".", "./.vesk/session-memory.json", "./.vesk/history/log-2024-01.jsonl"},
        {"", ".vesk/session-memory.json", ".vesk/history/log-2024-01.jsonl"},
        {"/abs/ws", "/abs/ws/.vesk/session-memory.json", "/abs/ws/.vesk/history/log-2024-01.jsonl"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(session_memory_path(c.root), c.memory) << c.root;
        EXPECT_EQ(history_log_path(c.root, "2024-01"), c.history_log) << c.root;
    }
}

TEST(VeskLayoutTest, NamesEachFileOfTheFolder) {
    EXPECT_EQ(vesk_path("ws"), "ws/.vesk");
    EXPECT_EQ(vesk_path("ws", "custom"), "ws/.vesk/custom");
    EXPECT_EQ(config_file_path("ws"), "ws/.vesk/config.json");
    EXPECT_EQ(index_database_path("ws"), "ws/.vesk/index.db");
    EXPECT_EQ(indexing_lock_path("ws"), "ws/.vesk/indexing.lock");
    EXPECT_EQ(history_directory("ws"), "ws/.vesk/history");
}

}  // namespace
}  // namespace vesk
