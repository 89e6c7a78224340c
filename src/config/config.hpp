#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk {

// Readers of `<root>/.vesk/config.json`. Each call reads and parses the file afresh, so an edit
// takes effect at the next use. Reading never fails and never logs: a missing, unreadable,
// non-UTF-8 or malformed file, a top level that is no object, a missing key or a value of the
// wrong kind gives that key's default. An empty `root` means the current directory.

// String elements of `additional_paths`, in file order; other elements are skipped.
std::vector<std::string> read_additional_paths(const std::string& root);

// String elements of `exclude`, in file order; other elements are skipped.
std::vector<std::string> read_exclude(const std::string& root);

// `max_nodes` when it is an integer (no fraction, no exponent) fitting int64; else 200000.
std::int64_t read_max_nodes(const std::string& root);

// `on_limit_exceeded` when it is a string; else "warn".
std::string read_on_limit_exceeded(const std::string& root);

// `default_budget_tokens` when it is an integer from 0 to 2^64-1; else 8000.
std::uint64_t read_default_budget_tokens(const std::string& root);

// Name -> compression level of each `compression_rules` member whose value is an integer fitting
// int64, clamped to 0..2; other members are skipped.
using CompressionRules = std::map<std::string, int>;
CompressionRules read_compression_rules(const std::string& root);

}  // namespace vesk
