/*
 * Resolves a file's compression level from a rule map whose keys are full paths, file names or '*'
 * patterns. A lookup tries the exact path, then the file name, then the matching patterns. Among
 * the patterns, the one with the most literal characters wins, and equal lengths go to the smaller
 * key. resolve_file_level reports an override only when the rule's level differs from the global
 * one.
 */
#include "pipeline/rules.hpp"

#include <algorithm>
#include <optional>

#include "base/utf8.hpp"

namespace vesk {

namespace {

// Keys without '*' never match here, since the exact lookups handle them. A leading '*' turns the
// rest into a suffix test, and a trailing one into a prefix test.
bool wildcard_matches(std::string_view key, std::string_view name) {
    if (key.find('*') == std::string_view::npos) return false;
    if (key == "*") return true;
    if (key.front() == '*') return name.ends_with(key.substr(1));
    if (key.back() == '*') return name.starts_with(key.substr(0, key.size() - 1));
    return name == key;
}

// Measures specificity: "*.test.ts" has 8 literal characters and "*.ts" has 3, so "*.test.ts" wins
// for "a.test.ts".
std::size_t literal_length(std::string_view key) {
    return key.size() - static_cast<std::size_t>(std::count(key.begin(), key.end(), '*'));
}

std::string_view file_name_of(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    // Falls back to the whole path when the last component is empty, as after a trailing
    // separator, or is not valid UTF-8.
    if (name.empty() || !is_valid_utf8(name)) return path;
    return name;
}

std::optional<int> best_wildcard_level(const CompressionRules& rules, std::string_view name) {
    const auto matches = match_compression_rules(rules, name);
    const auto best = std::min_element(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
        const std::size_t a_length = literal_length(a.first);
        const std::size_t b_length = literal_length(b.first);
        // Longer literal text sorts first, and ties break by key bytes, so equal-length patterns
        // always give the same pick.
        if (a_length != b_length) return a_length > b_length;
        return a.first < b.first;
    });
    if (best == matches.end()) return std::nullopt;
    return best->second;
}

std::optional<int> rule_level(std::string_view path, const CompressionRules& rules) {
    // The full path is checked first, so a "src/main.cpp" rule beats "main.cpp" and "*.cpp".
    if (const auto exact = rules.find(std::string(path)); exact != rules.end()) return exact->second;
    const std::string_view name = file_name_of(path);
    if (const auto named = rules.find(std::string(name)); named != rules.end()) return named->second;
    return best_wildcard_level(rules, name);
}

}  // namespace

std::vector<std::pair<std::string, int>> match_compression_rules(const CompressionRules& rules, std::string_view file_name) {
    std::vector<std::pair<std::string, int>> matches;
    for (const auto& [key, level] : rules) {
        if (wildcard_matches(key, file_name)) matches.emplace_back(key, level);
    }
    return matches;
}

FileLevel resolve_file_level(std::string_view path, const CompressionRules& rules, std::int64_t global_level) {
    if (rules.empty()) return FileLevel{global_level, false};
    const std::optional<int> level = rule_level(path, rules);
    // A rule equal to the global level is not reported as an override.
    if (!level || *level == global_level) return FileLevel{global_level, false};
    return FileLevel{*level, true};
}

}  // namespace vesk
