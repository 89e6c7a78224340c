#include "mcp/handlers/compress_file_tool.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "compress/compression.hpp"
#include "mcp/reply_size.hpp"
#include "mcp/tool_accounting.hpp"
#include "workspace/path_guard.hpp"

namespace vesk {

namespace {

constexpr std::int64_t kDefaultLevel = 1;

// Even a file's full text must fit one reply; a larger file is refused before any of it is read.
constexpr std::size_t kMaxFileBytes = kMaxReplyLineBytes;

std::int64_t requested_level(const Json& arguments) {
    const Json* member = json_member(arguments, "compression_level");
    if (member == nullptr) return kDefaultLevel;
    return json_integer(*member).value_or(kDefaultLevel);
}

// The text after the last '.' of the file name; none for a name without '.' or whose only '.'
// leads it (".bashrc").
std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

// The file's bytes, refused by its size before a read, and by what the read finds whatever the
// size said (a file may grow while it is read).
Result<std::string> read_file_to_compress(std::string_view requested_path, const std::string& canonical_path) {
    auto file = open_guarded_file(canonical_path);
    if (!file) return fail(file.error());
    if (file->size() > kMaxFileBytes) {
        return fail("File '{}' is {} bytes, over the limit of {} bytes that compress_file reads; ask for a smaller file",
                    requested_path, file->size(), kMaxFileBytes);
    }
    return file->read_rest(kMaxFileBytes);
}

std::string compression_rate(std::size_t original, std::size_t compressed, CompressionLevel level) {
    if (level == CompressionLevel::Full || original == 0) return "0%";
    double rate = (1.0 - static_cast<double>(compressed) / static_cast<double>(original)) * 100.0;
    // A skeleton can be longer than a tiny file; a saving is never shown as negative.
    if (!(rate >= 0.0)) rate = 0.0;
    return fmt::format("{:.0f}%", rate);
}

}  // namespace

Result<Json> handle_compress_file(AppState& state, const Json& arguments) {
    const auto path = json_string_member(arguments, "path");
    if (!path) return fail("Missing 'path' parameter");
    const std::int64_t level_argument = requested_level(arguments);
    auto canonical = resolve_in_workspace(*path, state.workspace_root);
    if (!canonical) return fail(canonical.error());
    auto text = read_file_to_compress(*path, *canonical);
    if (!text) return fail(text.error());
    if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");

    const CompressionLevel level = to_compression_level(level_argument);
    std::string compressed = compress_content(*text, extension_of(*canonical), level);
    account_output(*state.db, "compress_file", compressed);

    Json result = Json::object();
    result["compressed_chars"] = compressed.size();
    result["compression_rate"] = compression_rate(text->size(), compressed.size(), level);
    result["original_chars"] = text->size();
    result["compressed_text"] = std::move(compressed);
    return result;
}

}  // namespace vesk
