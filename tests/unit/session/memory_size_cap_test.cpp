#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "session/memory_size_cap.hpp"
#include "session/session_memory.hpp"
#include "support/case_names.hpp"
#include "support/session_calls.hpp"

namespace vesk {
namespace {

using vesk::testing::make_call;

std::string text_of(const SessionMemory& memory) { return format_session_memory(memory).value(); }

// Calls whose queries are long enough that leaving one out is what the sizes below turn on.
SessionCall long_call(char letter, std::uint64_t timestamp) { return make_call(std::string(100, letter), timestamp); }

// Session "s" holds the calls at 1 and 4, "t" those at 2 and 3; the call at 4 is the newest.
SessionMemory memory_of_four() {
    return SessionMemory{{Session{"s", 1, {long_call('a', 1), long_call('d', 4)}},
                          Session{"t", 2, {long_call('b', 2), long_call('c', 3)}}}};
}

struct CapCase {
    const char* name;
    std::string max_from;  // the text whose size is the cap
    SessionMemory expected;
};

class FormatWithinCapTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(FormatWithinCapTest, OldestCallsGoFirst) {
    const CapCase& c = GetParam();
    auto text = format_session_memory_within(memory_of_four(), c.max_from.size());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, text_of(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatWithinCapTest,
    ::testing::Values(
        CapCase{"WholeMemoryFitsUnchanged", text_of(memory_of_four()), memory_of_four()},
        CapCase{"OneByteShortLeavesOutTheOldest", text_of(memory_of_four()).substr(1),
                SessionMemory{{Session{"s", 1, {long_call('d', 4)}},
                               Session{"t", 2, {long_call('b', 2), long_call('c', 3)}}}}},
        // The oldest three span both sessions; "t" is left without a call and goes with them.
        CapCase{"SessionLeftWithoutCallsGoes",
                text_of(SessionMemory{{Session{"s", 1, {long_call('d', 4)}}}}),
                SessionMemory{{Session{"s", 1, {long_call('d', 4)}}}}}),
    testing::NamedCase());

TEST(FormatSessionMemoryWithinTest, EqualTimestampsGoInFileOrder) {
    const SessionMemory memory{{Session{"s", 1, {long_call('a', 1), long_call('b', 1)}}}};
    const SessionMemory expected{{Session{"s", 1, {long_call('b', 1)}}}};
    EXPECT_EQ(format_session_memory_within(memory, text_of(expected).size()).value(), text_of(expected));
}

TEST(FormatSessionMemoryWithinTest, NewestCallThatDoesNotFitAloneFails) {
    const std::string newest_alone = text_of(SessionMemory{{Session{"s", 1, {long_call('d', 4)}}}});
    auto text = format_session_memory_within(memory_of_four(), newest_alone.size() - 1);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message().starts_with("The call takes ")) << text.error().message();
}

TEST(CheckCallFitsTest, ComparesTheCallsOwnMemoryWithTheCap) {
    const SessionCall call = long_call('a', 1);
    const std::size_t alone = text_of(SessionMemory{{Session{"s", 1, {call}}}}).size();
    EXPECT_TRUE(check_call_fits("s", call, alone));
    auto refused = check_call_fits("s", call, alone - 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              fmt::format("The call takes {} bytes in the session memory, more than the {} bytes it is read back with",
                          alone, alone - 1));
}

}  // namespace
}  // namespace vesk
