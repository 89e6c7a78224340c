#include "config/config.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "base/json.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

constexpr std::int64_t kDefaultMaxNodes = 200000;
constexpr std::string_view kDefaultOnLimitExceeded = "warn";
constexpr std::uint64_t kDefaultBudgetTokens = 8000;

Result<std::optional<std::string>> read_config_file(const std::string& root) {
    auto folder = open_vesk_folder_if_present(root);
    if (!folder) return fail(folder.error());
    if (!*folder) return std::nullopt;
    return (*folder)->read_file_if_present(kConfigFileName, kConfigFileMaxBytes);
}

// The file's text, or the empty text when it is missing, cannot be read or is not UTF-8. A
// file that is refused (a link, a FIFO, a folder, one past the cap) is said so, since the
// settings then silently differ from what the file holds.
std::string read_config_text(const std::string& root) {
    auto text = read_config_file(root);
    if (!text) {
        log::warn(log::kTargetDaemon, "Configuration file {} ignored: {}", config_file_path(root),
                  text.error().message());
        return "";
    }
    return *text && is_valid_utf8(**text) ? std::move(**text) : "";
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
