/*
 * Tests relative_path, which strips a root from a path component by component and normalizes the
 * rest. Also tests hash_file, which digests a file's whole content and reports read errors instead
 * of blocking.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "indexer/content_hash.hpp"
#include "indexer/relative_path.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

TEST(RelativePathTest, TakesThePartBelowTheRoot) {
    struct Case {
        std::string root, path, expected;
    };
    // Redundant slashes and ./ components vanish on both sides, and backslashes become slashes. A
    // path equal to the root gives an empty string, and a byte that is not valid UTF-8 becomes the
    // three bytes shown rather than an error.
    const std::vector<Case> cases = {
        {".", "./src/main.rs", "src/main.rs"},
        {".", ".//src///a.rs", "src/a.rs"},
        {"./", "./a", "a"},
        {"/ws", "/ws/src/a.rs", "src/a.rs"},
        {"/ws/", "/ws/./src/a.rs", "src/a.rs"},
        {"/", "/etc/x", "etc/x"},
        {"rel/root", "rel/root/x/y", "x/y"},
        {"/ws", "/ws", ""},
        {".", "./.vesk/history/log-2025-01.jsonl", ".vesk/history/log-2025-01.jsonl"},
        {".", "./back\\slash", "back/slash"},
        {".", std::string("./bad\xFFname"), "bad\xEF\xBF\xBDname"},
    };
    for (const auto& c : cases) {
        const auto rel = relative_path(c.root, c.path);
        ASSERT_TRUE(rel) << c.root << " " << c.path;
        EXPECT_EQ(*rel, c.expected) << c.root << " " << c.path;
    }
}

// A text prefix is not enough: /wsx does not begin with the component ws. Under root ".", a bare
// relative name fails because it lacks the leading ./ component.
TEST(RelativePathTest, FailsWhenTheRootDoesNotBeginThePath) {
    EXPECT_FALSE(relative_path(".", "src/main.rs"));
    EXPECT_FALSE(relative_path("/ws", "/wsx/a"));
    EXPECT_FALSE(relative_path("/ws/a", "/ws"));
    EXPECT_FALSE(relative_path("/ws", "ws/a"));
}

TEST(HashFileTest, HashesTheWholeContent) {
    testing::TempWorkspace ws;
    ws.write("empty", "");
    ws.write("abc", "abc");
    const std::string big(200000, 'x');
    ws.write("big", big);
    EXPECT_EQ(hash_file((ws.path() / "empty").string())->hex,
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_file((ws.path() / "abc").string())->hex,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 200000 bytes guards against hashing only a first block; the result carries the byte count as
    // well.
    const auto whole = hash_file((ws.path() / "big").string());
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, (FileHash{sha256_hex(big), big.size()}));
}

TEST(HashFileTest, FailsWithTheReadErrorAndNeverWaitsOnAFifo) {
    testing::TempWorkspace ws;
    const auto missing = hash_file((ws.path() / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    const std::string fifo = (ws.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer must still make hash_file return an error at once, as the workspace
    // folder itself does.
    EXPECT_FALSE(hash_file(fifo));
    EXPECT_FALSE(hash_file(ws.str()));
}

}  // namespace
}  // namespace vesk
