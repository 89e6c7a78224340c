#include "compress/compression.hpp"

#include <algorithm>
#include <vector>

#include "base/unicode_text.hpp"
#include "base/utf8.hpp"
#include "compress/skeleton.hpp"
#include "compress/compression_syntax.hpp"

namespace vesk {

namespace {

std::string remove_ranges(std::string_view content, const std::vector<CommentRange>& ranges) {
    std::string kept;
    kept.reserve(content.size());
    std::size_t position = 0;
    for (const CommentRange& range : ranges) {
        const std::size_t start = std::min<std::size_t>(range.start, content.size());
        if (start > position) kept.append(content.substr(position, start - position));
        position = std::max<std::size_t>(position, std::min<std::size_t>(range.end, content.size()));
    }
    kept.append(content.substr(position));
    return kept;
}

std::string compact_content(std::string_view content, std::string_view language_key) {
    const TreeHandle tree = parse_for_language(content, language_key);
    if (!tree) return collapse_blank_lines(to_utf8_lossy(content));
    std::vector<CommentRange> ranges;
    collect_comment_ranges(ts_tree_root_node(tree.get()), ranges);
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CommentRange& a, const CommentRange& b) { return a.start < b.start; });
    return collapse_blank_lines(to_utf8_lossy(remove_ranges(content, ranges)));
}

std::string build_skeleton(std::string_view content, std::string_view language_key) {
    if (language_key == "markdown" || language_key == "md") return build_markdown_outline(content);
    return build_code_skeleton(content, language_key);
}

}  // namespace

CompressionLevel to_compression_level(std::int64_t value) {
    if (value == 1) return CompressionLevel::Compact;
    if (value == 2) return CompressionLevel::Skeleton;
    return CompressionLevel::Full;
}

std::string compress_content(std::string_view content, std::string_view language_key, CompressionLevel level) {
    switch (level) {
        case CompressionLevel::Full:
            return std::string(content);
        case CompressionLevel::Compact:
            return compact_content(content, language_key);
        default:
            return build_skeleton(content, language_key);
    }
}

std::string collapse_blank_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool previous_blank = false;
    for (const std::string_view line : split_lines(text)) {
        if (!trim_white_space(line).empty()) {
            out.append(line);
            out.push_back('\n');
            previous_blank = false;
        } else if (!previous_blank) {
            out.push_back('\n');
            previous_blank = true;
        }
    }
    out.resize(trim_trailing_white_space(out).size());
    return out;
}

}  // namespace vesk
