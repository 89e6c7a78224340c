// The input is an ignore file, a NUL byte, then one path per line. Every path is matched as a file
// and as a folder against the whole list and against each line's glob on its own.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "indexer/ignore_pattern.hpp"

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::string_view last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto separator = input.find('\0');
    const std::string_view ignore_text = input.substr(0, separator);
    const std::string_view paths = separator == std::string_view::npos ? "" : input.substr(separator + 1);

    const vesk::IgnoreList list = vesk::IgnoreList::parse(ignore_text);
    std::vector<vesk::IgnorePattern> patterns;
    for (const std::string_view line : split(ignore_text, '\n')) {
        if (auto pattern = vesk::parse_ignore_pattern(line)) patterns.push_back(std::move(*pattern));
    }
    for (const std::string_view path : split(paths, '\n')) {
        const std::string_view name = last_component(path);
        for (const bool is_dir : {false, true}) {
            (void)list.match(path, name, is_dir);
            for (const auto& pattern : patterns) {
                (void)vesk::pattern_matches(pattern, path, name, is_dir);
                (void)vesk::wildcard_matches(pattern.glob, path, is_dir);
            }
        }
    }
    return 0;
}
