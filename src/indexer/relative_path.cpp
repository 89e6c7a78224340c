#include "indexer/relative_path.hpp"

#include <algorithm>
#include <vector>

#include "base/utf8.hpp"

namespace vesk {

namespace {

// Path components the way the platform's path type sees them: "/" for a leading root, no empty
// components, and "." only as the first component of a relative path.
std::vector<std::string_view> components(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    if (text.starts_with('/')) {
        parts.push_back("/");
        i = 1;
    }
    while (i < text.size()) {
        std::size_t end = text.find('/', i);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(i, end - i);
        const bool leading = parts.empty();
        if (!part.empty() && (part != "." || leading)) parts.push_back(part);
        i = end + 1;
    }
    return parts;
}

}  // namespace

Result<std::string> relative_path(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto root_parts = components(root.native());
    const auto path_parts = components(path.native());
    if (root_parts.size() > path_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), path_parts.begin())) {
        return fail("{} is not below {}", path.native(), root.native());
    }
    std::string below;
    for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
        if (!below.empty()) below.push_back('/');
        below.append(path_parts[i]);
    }
    std::string text = to_utf8_lossy(below);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace vesk
