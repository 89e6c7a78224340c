#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "session/session_memory.hpp"
#include "support/case_names.hpp"
#include "support/session_calls.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using vesk::testing::kMemoryFile;
using vesk::testing::make_call;
using vesk::testing::TempWorkspace;

// The id of a process that has exited and been reaped.
pid_t gone_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

SessionMemory memory_file() { return SessionMemory{{Session{"s", 1, {make_call("s1", 1)}}}}; }

// What a writer that went away left: its text, or a file its placing had displaced, both the
// memory as it was with the calls that writer had got in.
SessionMemory leftover_memory() {
    return SessionMemory{{Session{"s", 1, {make_call("s1", 1), make_call("s2", 2)}}, Session{"t", 3, {make_call("t1", 3)}}}};
}

struct LeftoverCase {
    const char* name;
    std::string text;    // of the leftover
    pid_t writer;        // the process its name gives
    bool held;           // a writer still holds it
    bool merged;         // its calls end in the memory
    bool stays;          // it is still at its name afterwards
    bool set_aside;      // it went to an unreadable-<ms> name
};

class MemoryLeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(MemoryLeftoverTest, NextRecordTakesOnWhatAGoneWriterLeft) {
    const LeftoverCase& c = GetParam();
    TempWorkspace workspace;
    workspace.write(kMemoryFile, format_session_memory(memory_file()).value());
    const std::string name = fmt::format("session-memory.json.tmp-{}-7", c.writer);
    const fs::path leftover = workspace.write(".vesk/" + name, c.text);
    UniqueFd holder;
    if (c.held) {
        holder = UniqueFd(::open(leftover.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.get(), LOCK_SH), 0);
    }

    ASSERT_TRUE(record_mcp_call(workspace.str(), "u", "u1", {}, {}, 0));

    SessionMemory memory = testing::read_memory_file(workspace);
    ASSERT_FALSE(memory.sessions.empty());
    ASSERT_EQ(memory.sessions.size(), c.merged ? 3u : 2u);
    EXPECT_EQ(memory.sessions[0], c.merged ? leftover_memory().sessions[0] : memory_file().sessions[0]);
    EXPECT_EQ(memory.sessions[1].id, "u");
    if (c.merged) {
        EXPECT_EQ(memory.sessions[2], leftover_memory().sessions[1]);
    }

    std::vector<std::string> expected{"session-memory.json"};
    if (c.stays) expected.push_back(name);
    const auto entries = testing::vesk_entries(workspace);
    if (c.set_aside) {
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(entries[1].starts_with("session-memory.json.unreadable-")) << entries[1];
        EXPECT_EQ(workspace.read(".vesk/" + entries[1]), c.text);
    } else {
        EXPECT_EQ(entries, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryLeftoverTest,
    ::testing::Values(
        LeftoverCase{"OfAGoneWriterIsMergedOnceAndRemoved", format_session_memory(leftover_memory()).value(),
                     gone_process(), false, true, false, false},
        // A writer that gave up lives on; what it let go of is taken on all the same.
        LeftoverCase{"LetGoByALiveWriterIsMergedOnceAndRemoved", format_session_memory(leftover_memory()).value(),
                     ::getpid(), false, true, false, false},
        LeftoverCase{"HeldByAWriterIsLeftAlone", format_session_memory(leftover_memory()).value(), ::getpid(),
                     true, false, true, false},
        LeftoverCase{"EmptyOfAGoneWriterIsRemoved", "", gone_process(), false, false, false, false},
        // Its writer may not have locked it yet.
        LeftoverCase{"EmptyOfALiveWriterIsLeftAlone", "", ::getpid(), false, false, true, false},
        LeftoverCase{"CutShortIsSetAside", format_session_memory(leftover_memory()).value().substr(0, 40),
                     gone_process(), false, false, false, true}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk
