#include "config/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

constexpr std::int64_t kDefaultMaxNodes = 200000;
constexpr std::string_view kDefaultOnLimitExceeded = "warn";
constexpr std::uint64_t kDefaultBudgetTokens = 8000;

std::string config_path(const std::string& root) {
    return join_path(join_path(root.empty() ? "." : root, ".vesk"), "config.json");
}

// Appends everything `fd` holds to `text`; false on a read error (EISDIR for a directory, say).
bool read_to_end(int fd, std::string& text) {
    char buffer[8192];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) return true;
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// The file's text, or the empty text when it cannot be read or is not UTF-8.
std::string read_config_text(const std::string& root) {
    const int fd = ::open(config_path(root).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    const bool complete = read_to_end(fd, text);
    ::close(fd);
    return complete && is_valid_utf8(text) ? text : "";
}

// The configured value of `key`, or null when the file or the key gives none.
Json read_config_value(const std::string& root, std::string_view key) {
    const auto config = parse_json(read_config_text(root));
    if (!config) return nullptr;
    const Json* member = json_member(*config, key);
    return member != nullptr ? *member : Json();
}

std::vector<std::string> read_string_elements(const std::string& root, std::string_view key) {
    const Json value = read_config_value(root, key);
    std::vector<std::string> strings;
    if (!value.is_array()) return strings;
    for (const Json& element : value) {
        if (element.is_string()) strings.push_back(element.get<std::string>());
    }
    return strings;
}

}  // namespace

std::vector<std::string> read_additional_paths(const std::string& root) {
    return read_string_elements(root, "additional_paths");
}

std::vector<std::string> read_exclude(const std::string& root) { return read_string_elements(root, "exclude"); }

std::int64_t read_max_nodes(const std::string& root) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    return json_integer_in_range(read_config_value(root, "max_nodes"), kMin, kMax).value_or(kDefaultMaxNodes);
}

std::string read_on_limit_exceeded(const std::string& root) {
    const Json value = read_config_value(root, "on_limit_exceeded");
    return value.is_string() ? value.get<std::string>() : std::string(kDefaultOnLimitExceeded);
}

std::uint64_t read_default_budget_tokens(const std::string& root) {
    return json_unsigned(read_config_value(root, "default_budget_tokens")).value_or(kDefaultBudgetTokens);
}

CompressionRules read_compression_rules(const std::string& root) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const Json value = read_config_value(root, "compression_rules");
    CompressionRules rules;
    if (!value.is_object()) return rules;
    for (const auto& [name, level] : value.items()) {
        const auto number = json_integer_in_range(level, kMin, kMax);
        if (number) rules.emplace(name, static_cast<int>(std::clamp<std::int64_t>(*number, 0, 2)));
    }
    return rules;
}

}  // namespace vesk
