/*
 * Reads the wall clock in milliseconds or seconds since 1970 and turns an epoch-millisecond value
 * into a UTC date and minute, using day arithmetic only.
 */
#include "base/clock.hpp"

#include <chrono>

#include <fmt/format.h>

namespace vesk {

namespace {

template <typename Unit>
std::uint64_t since_epoch() {
    const auto elapsed = std::chrono::system_clock::now().time_since_epoch();
    const auto count = std::chrono::duration_cast<Unit>(elapsed).count();
    // A clock set before 1970 gives a negative count; it is clamped to 0 so the unsigned result
    // cannot wrap.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

std::uint64_t current_epoch_ms() { return since_epoch<std::chrono::milliseconds>(); }

std::uint64_t current_epoch_seconds() { return since_epoch<std::chrono::seconds>(); }

// Days to a civil date by the proleptic Gregorian calendar, counted in 400-year eras.
std::string format_timestamp_ms(std::uint64_t epoch_ms) {
    const std::uint64_t days = epoch_ms / 86'400'000;
    const std::uint64_t second_of_day = (epoch_ms / 1'000) % 86'400;
    const std::uint64_t hour = second_of_day / 3'600;
    const std::uint64_t minute = (second_of_day % 3'600) / 60;

    // Counts days from 0000-03-01 so that a leap day falls last in its year. For epoch 0: z =
    // 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, giving month 1, day 1 and year
    // 369 + 1600 + 1 = 1970.
    const std::uint64_t z = days + 719'468;
    const std::uint64_t era = z / 146'097;
    const std::uint64_t doe = z % 146'097;
    const std::uint64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year, month, day, hour, minute);
}

std::string new_session_id() { return std::to_string(current_epoch_ms()); }

}  // namespace vesk
