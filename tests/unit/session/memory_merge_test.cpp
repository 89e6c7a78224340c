/*
 * Checks merge_session_memory against a table of memory pairs, each with the memory the merge must
 * give. The cases pin down its rules. A call found in both memories is kept once for each shared
 * occurrence. Extra calls from the other memory go in by timestamp, after ours on ties. Sessions
 * pair by id and by the order in which that id occurs. Sessions only the other memory has follow
 * ours in the other's order, and a paired session takes the smaller of the two timestamps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/memory_merge.hpp"
#include "session/session_memory.hpp"

namespace vesk {
namespace {

// Sets only the query and timestamp and leaves every other field at SessionCall's defaults, so two
// calls differ only where a case makes them differ.
SessionCall call(std::string query, std::uint64_t timestamp) {
    SessionCall made;
    made.query = std::move(query);
    made.timestamp = timestamp;
    return made;
}

// Takes the call by value and returns it with only tokens changed, giving a call equal to the
// original in every field but one.
SessionCall with_tokens(SessionCall made, std::uint64_t tokens) {
    made.tokens = tokens;
    return made;
}

TEST(MergeSessionMemoryTest, KeepsEveryCallOfBothOnce) {
    const SessionCall a1 = call("a", 1);
    const SessionCall b2 = call("b", 2);
    const SessionCall c3 = call("c", 3);
    const SessionCall x1 = call("x", 1);
    struct Case {
        const char* name;
        SessionMemory ours;
        SessionMemory other;
        SessionMemory expected;
    };
    // In the repeated-call cases each x1 in one memory matches one x1 in the other, so the result
    // holds the larger count (three) and not the sum (five or four).
    const Case cases[] = {
        {"the same memory stays as it is",
         {{Session{"s", 1, {a1, b2}}}}, {{Session{"s", 1, {a1, b2}}}}, {{Session{"s", 1, {a1, b2}}}}},
        {"an extra call goes in by its timestamp",
         {{Session{"s", 1, {a1, c3}}}}, {{Session{"s", 1, {a1, b2}}}}, {{Session{"s", 1, {a1, b2, c3}}}}},
        {"ours come first on equal timestamps, extra calls keep the other's order",
         {{Session{"s", 1, {call("o", 5)}}}}, {{Session{"s", 1, {call("q", 5), call("p", 5)}}}},
         {{Session{"s", 1, {call("o", 5), call("q", 5), call("p", 5)}}}}},
        {"repeated calls count once per occurrence shared, the other having more",
         {{Session{"s", 1, {x1, x1}}}}, {{Session{"s", 1, {x1, x1, x1}}}}, {{Session{"s", 1, {x1, x1, x1}}}}},
        {"repeated calls count once per occurrence shared, ours having more",
         {{Session{"s", 1, {x1, x1, x1}}}}, {{Session{"s", 1, {x1}}}}, {{Session{"s", 1, {x1, x1, x1}}}}},
        {"calls that differ in any field are distinct",
         {{Session{"s", 1, {a1}}}}, {{Session{"s", 1, {with_tokens(a1, 3)}}}},
         {{Session{"s", 1, {a1, with_tokens(a1, 3)}}}}},
        {"sessions only the other has follow ours in its order",
         {{Session{"s", 1, {a1}}}}, {{Session{"u", 3, {c3}}, Session{"s", 1, {a1}}, Session{"t", 2, {b2}}}},
         {{Session{"s", 1, {a1}}, Session{"u", 3, {c3}}, Session{"t", 2, {b2}}}}},
        {"a session's timestamp is the smaller of the two",
         {{Session{"s", 2, {b2}}}}, {{Session{"s", 1, {a1}}}}, {{Session{"s", 1, {a1, b2}}}}},
        {"sessions of one id pair by occurrence",
         {{Session{"s", 1, {a1}}, Session{"s", 3, {c3}}}},
         {{Session{"s", 1, {a1, b2}}, Session{"s", 3, {c3}}, Session{"s", 9, {call("z", 9)}}}},
         {{Session{"s", 1, {a1, b2}}, Session{"s", 3, {c3}}, Session{"s", 9, {call("z", 9)}}}}},
        {"an empty memory takes the other whole",
         {}, {{Session{"s", 1, {a1}}, Session{"t", 2, {b2}}}}, {{Session{"s", 1, {a1}}, Session{"t", 2, {b2}}}}},
        {"an empty other changes nothing", {{Session{"s", 1, {a1}}}}, {}, {{Session{"s", 1, {a1}}}}},
    };
    // The order of arguments matters, because ties and session order favour the first memory. The
    // case name labels any failure.
    for (const Case& c : cases) {
        EXPECT_EQ(merge_session_memory(c.ours, c.other), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vesk
