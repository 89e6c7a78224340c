#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// Wall-clock milliseconds since 1970, 0 before 1970.
std::uint64_t current_epoch_ms();

// Wall-clock seconds since 1970, 0 before 1970.
std::uint64_t current_epoch_seconds();

// "YYYY-MM-DD HH:MM" of an epoch-millisecond instant in UTC; seconds are dropped, and a year
// past 9999 is written with all its digits.
std::string format_timestamp_ms(std::uint64_t epoch_ms);

// A new process's session id: current_epoch_ms() as decimal text.
std::string new_session_id();

}  // namespace vesk
