#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"

namespace vesk {

// One file's compression level and whether a rule changed it from the global level.
struct FileLevel {
    std::int64_t level = 0;
    bool set_by_rule = false;
    bool operator==(const FileLevel&) const = default;
};

// Every wildcard rule (a key holding '*') that matches `file_name`: "*" matches every name,
// "*rest" names ending in rest, "prefix*" names starting with prefix; a key with '*' only inside
// matches only the name spelled exactly like it.
std::vector<std::pair<std::string, int>> match_compression_rules(const CompressionRules& rules, std::string_view file_name);

// The level of `path`: the rule keyed by the whole path, else by its file name (after the last
// '/' or '\'), else the matching wildcard with the longest literal part (ties: the key smallest
// in byte order). The global level when no rule applies or the rule asks for the same level.
FileLevel resolve_file_level(std::string_view path, const CompressionRules& rules, std::int64_t global_level);

}  // namespace vesk
