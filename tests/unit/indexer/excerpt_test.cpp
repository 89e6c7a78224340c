/*
 * Checks make_excerpt. It trims surrounding whitespace, including the ideographic space U+3000. It
 * keeps at most 200 characters, counted as characters, not bytes, and appends ... when it cuts.
 */
#include <gtest/gtest.h>

#include "indexer/excerpt.hpp"

namespace vesk {
namespace {

TEST(MakeExcerptTest, CutsCharactersNotBytes) {
    // Empty input gives no excerpt, while whitespace-only input gives an empty one.
    EXPECT_EQ(make_excerpt(""), std::nullopt);
    EXPECT_EQ(make_excerpt("   "), std::optional<std::string>(""));
    EXPECT_EQ(make_excerpt("\u3000 text \n"), std::optional<std::string>("text"));
    EXPECT_EQ(make_excerpt(std::string(200, 'a')), std::optional<std::string>(std::string(200, 'a')));
    EXPECT_EQ(make_excerpt(std::string(201, 'a')), std::optional<std::string>(std::string(200, 'a') + "..."));
    std::string two_byte;
    for (int i = 0; i < 300; ++i) two_byte += "\u00e9";
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "\u00e9";
    // 300 two-byte characters cut to 200 characters, which is 400 bytes.
    EXPECT_EQ(make_excerpt(two_byte), std::optional<std::string>(expected + "..."));
}

}  // namespace
}  // namespace vesk
