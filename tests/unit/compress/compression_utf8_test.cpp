#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "compress/compression.hpp"

namespace vesk {
namespace {

// Compact output is always valid UTF-8, also for languages that have no grammar and so never get
// a syntax tree (found by the compression fuzzer with Markdown).
TEST(CompressionUtf8, CompactOutputIsValidUtf8ForEveryLanguageKey) {
    const std::string content = "\xda\xdc text \xff\xff\n\n\n## \xf5\x9f\x9f`\nfn main() {}\n";
    for (const std::string_view key : {"markdown", "md", "yaml", "unknown", "", "rust", "py", "html"}) {
        const std::string out = compress_content(content, key, CompressionLevel::Compact);
        EXPECT_TRUE(is_valid_utf8(out)) << "language key \"" << key << "\"";
        EXPECT_NE(out.find("text"), std::string::npos) << "language key \"" << key << "\"";
    }
}

}  // namespace
}  // namespace vesk
