// Compresses the input as code of one language at one level; the first byte chooses both.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "compress/compression.hpp"

namespace {

constexpr std::array<std::string_view, 13> kLanguageKeys = {
    "rust", "typescript", "tsx", "javascript", "python", "go", "c", "cpp", "java", "html", "markdown", "md", "text",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::string_view language = kLanguageKeys[data[0] % kLanguageKeys.size()];
    const auto level = static_cast<vesk::CompressionLevel>((data[0] / kLanguageKeys.size()) % 3);
    const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string out = vesk::compress_content(content, language, level);
    // The UTF-8 promises of compress_content.
    if (level == vesk::CompressionLevel::Compact && !vesk::is_valid_utf8(out)) std::abort();
    if (vesk::is_valid_utf8(content) && !vesk::is_valid_utf8(out)) std::abort();
    return 0;
}
