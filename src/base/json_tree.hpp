#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk {

struct JsonTreeMember;

// A parsed JSON value that keeps what nlohmann's DOM drops and the record readers need: every
// object member in text order with repeated keys kept, and whether an integer was written as a
// whole number without sign (only those are `Unsigned`).
struct JsonTree {
    enum class Kind { Null, Boolean, Unsigned, OtherNumber, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::string text;
    std::vector<JsonTree> items;
    std::vector<JsonTreeMember> members;
};

struct JsonTreeMember {
    std::string key;
    JsonTree value;
};

// Parses exactly one JSON value surrounded by optional JSON white space (blank, tab, carriage
// return, line feed). Refuses a leading byte-order mark, malformed UTF-8 in strings and nesting
// of kMaxJsonDepth levels or more.
Result<JsonTree> parse_json_tree(std::string_view text);

}  // namespace vesk
