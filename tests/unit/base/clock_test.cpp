/*
 * Checks the clock helpers: format_timestamp_ms renders epoch milliseconds as a UTC "date
 * hour:minute" string, and new_session_id yields the current epoch milliseconds in decimal,
 * bracketed by clock readings taken around it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "base/clock.hpp"

namespace vesk {
namespace {

constexpr std::uint64_t kLastMinuteOfJanuary2024 = 1706745540000;  // 2024-01-31 23:59 UTC

TEST(FormatTimestampMsTest, UtcDateAndMinute) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "1970-01-01 00:00"},
        {951782400000, "2000-02-29 00:00"},
        {1700000000000, "2023-11-14 22:13"},
        {253402300799999, "9999-12-31 23:59"},
        {253402300800000, "10000-01-01 00:00"},
        {18446744073709551615ull, "584556019-04-03 14:25"},
        {kLastMinuteOfJanuary2024 + 59999, "2024-01-31 23:59"},
        {kLastMinuteOfJanuary2024 + 60000, "2024-02-01 00:00"},
    };
    // Seconds and milliseconds are cut, not rounded, so 59999 ms past 23:59 still prints 23:59,
    // and years past four digits print in full.
    for (const auto& [ms, expected] : cases) EXPECT_EQ(format_timestamp_ms(ms), expected) << ms;
}

TEST(NewSessionIdTest, IsTheCurrentEpochMillisecondsInDecimal) {
    const std::uint64_t before = current_epoch_ms();
    const std::string id = new_session_id();
    const std::uint64_t seconds = current_epoch_seconds();
    const std::uint64_t after = current_epoch_ms();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    const std::uint64_t value = std::stoull(id);
    EXPECT_LE(before, value);
    EXPECT_LE(value, after);
    // The seconds reading, taken between the two millisecond readings, must fall inside the same
    // span.
    EXPECT_LE(before / 1000, seconds);
    EXPECT_LE(seconds, after / 1000);
}

}  // namespace
}  // namespace vesk
