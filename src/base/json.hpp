#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace vesk {

using Json = nlohmann::json;

// Arrays and objects nested this deep (the outermost counts as 1) are refused.
inline constexpr int kMaxJsonDepth = 128;

// Parses exactly one JSON value surrounded by optional JSON white space, reading all of `text`.
// Refuses a leading byte-order mark, any NUL byte and nesting of kMaxJsonDepth levels or more. A
// repeated object key keeps the later value.
Result<Json> parse_json(std::string_view text);

// Compact text: no white space, keys in byte order, non-ASCII as UTF-8, only \" \\ \b \f \n \r \t
// and \u00xx escapes.
std::string dump_json(const Json& value);

// A JSON number written as an integer (no fraction, no exponent) within [min, max]; anything else
// reads as absent.
std::optional<std::int64_t> json_integer_in_range(const Json& value, std::int64_t min, std::int64_t max);

// A JSON number written as an integer that fits 64 bits; anything else reads as absent.
inline std::optional<std::int64_t> json_integer(const Json& value) {
    return json_integer_in_range(value, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max());
}
std::optional<std::uint64_t> json_unsigned(const Json& value);

// The member of an object, or nullptr when the value is no object or has no such key.
const Json* json_member(const Json& object, std::string_view key);

// The text of a string member, or nullopt when it is absent or not a string.
std::optional<std::string> json_string_member(const Json& object, std::string_view key);

}  // namespace vesk
