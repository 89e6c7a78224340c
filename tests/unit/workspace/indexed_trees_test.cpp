/*
 * Checks that IndexedTrees reads a stored path only when it names a regular file inside the
 * workspace root or an additional tree. For each case, a parameterized suite builds fresh sibling
 * folders through Trees. The case's lambda then adds links or special files and returns the path
 * to read. The test either compares the text read, or requires both read and open to fail. Two
 * plain tests fix the search order: the root is tried first, a root that does not resolve is
 * skipped, and a root link pointing outside gives its error only when no later tree holds the
 * file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/case_names.hpp"
#include "support/temp_workspace.hpp"
#include "workspace/indexed_trees.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::TempWorkspace;

// Written into the outside file, so a read that escapes the trees shows this text in the failure
// message.
constexpr std::string_view kSecret = "OUTSIDE_SECRET_TEXT";

// A workspace holding a.py, an additional tree holding lib/c.py, and an outside folder holding
// secret.py, all siblings under the temporary folder.
struct Trees {
    Trees() {
        root.write("a.py", "inside a\n");
        extra.write("lib/c.py", "extra c\n");
        outside.write("secret.py", std::string(kSecret) + "\n");
    }
    fs::path outside_file() const { return outside.path() / "secret.py"; }
    // Climbs from the root into the sibling outside folder: for an outside folder named o this
    // gives ../o/secret.py.
    std::string climbing() const { return "../" + outside.path().filename().string() + "/secret.py"; }
    void link(const std::string& relative, const fs::path& target) const {
        // Parent folders are made first so a link can be placed below folders that do not exist
        // yet.
        fs::create_directories((root.path() / relative).parent_path());
        fs::create_symlink(target, root.path() / relative);
    }

    TempWorkspace root;
    TempWorkspace extra;
    TempWorkspace outside;
};

struct StoredPathCase {
    std::string name;
    // Prepares the trees and returns the stored path to read.
    std::function<std::string(const Trees&)> stored_path;
    // The text read, or nullopt when the read must fail.
    std::optional<std::string> text;
};

class IndexedTreesTest : public ::testing::TestWithParam<StoredPathCase> {};

TEST_P(IndexedTreesTest, ReadsOnlyFilesOfTheTrees) {
    const Trees trees;
    // The case prepares its links and files before IndexedTrees is built and read, so each case
    // sees only its own setup.
    const std::string stored = GetParam().stored_path(trees);
    // One additional tree follows the root, so relative paths can resolve in either.
    const IndexedTrees indexed(trees.root.str(), {trees.extra.str()});
    const auto read = indexed.read(stored);
    if (GetParam().text) {
        // Streaming the error is only evaluated when the assertion fails, that is when read holds
        // an error.
        ASSERT_TRUE(read) << stored << ": " << read.error().message();
        EXPECT_EQ(*read, *GetParam().text);
    } else {
        // Likewise *read is only evaluated when read unexpectedly holds text, so dereferencing it
        // here is defined.
        EXPECT_FALSE(read) << stored << " read " << *read;
        // Open must refuse the same path, not just read.
        EXPECT_FALSE(indexed.open(stored)) << stored;
    }
}

// In ClimbingOutFromAFolder, substr(3) drops the leading "../", giving lib/../../o/secret.py,
// which leaves the root only after passing through lib.
INSTANTIATE_TEST_SUITE_P(
    StoredPaths, IndexedTreesTest,
    ::testing::Values(
        StoredPathCase{"RelativeInTheRoot", [](const Trees&) { return "a.py"; }, "inside a\n"},
        StoredPathCase{"RelativeInAnAdditionalTree", [](const Trees&) { return "lib/c.py"; }, "extra c\n"},
        StoredPathCase{"AbsoluteInsideTheRoot", [](const Trees& trees) { return (trees.root.path() / "a.py").string(); },
                       "inside a\n"},
        StoredPathCase{"LinkToAFileInside",
                       [](const Trees& trees) {
                           trees.link("b.py", trees.root.path() / "a.py");
                           return "b.py";
                       },
                       "inside a\n"},
        StoredPathCase{"AbsoluteOutside", [](const Trees& trees) { return trees.outside_file().string(); }, std::nullopt},
        StoredPathCase{"ClimbingOut", [](const Trees& trees) { return trees.climbing(); }, std::nullopt},
        StoredPathCase{"ClimbingOutFromAFolder", [](const Trees& trees) { return "lib/../../" + trees.climbing().substr(3); },
                       std::nullopt},
        StoredPathCase{"TheEnvironment", [](const Trees&) { return "/proc/self/environ"; }, std::nullopt},
        StoredPathCase{"ADevice", [](const Trees&) { return "/dev/zero"; }, std::nullopt},
        StoredPathCase{"LinkOut",
                       [](const Trees& trees) {
                           trees.link("out.py", trees.outside_file());
                           return "out.py";
                       },
                       std::nullopt},
        StoredPathCase{"LinkToTheEnvironment",
                       [](const Trees& trees) {
                           trees.link("env.py", "/proc/self/environ");
                           return "env.py";
                       },
                       std::nullopt},
        StoredPathCase{"FolderLinkOut",
                       [](const Trees& trees) {
                           trees.link("sub", trees.outside.path());
                           return "sub/secret.py";
                       },
                       std::nullopt},
        StoredPathCase{"AFifo",
                       [](const Trees& trees) {
                           ::mkfifo((trees.root.path() / "pipe.py").c_str(), 0644);
                           // Opening a fifo for reading with no writer blocks, so a read that did
                           // not refuse it would hang the test.
                           return "pipe.py";
                       },
                       std::nullopt},
        StoredPathCase{"AFolder", [](const Trees&) { return "."; }, std::nullopt},
        StoredPathCase{"TheRootItself", [](const Trees&) { return ""; }, std::nullopt},
        StoredPathCase{"ANulByte", [](const Trees&) { return std::string("a.py\0/x", 7); }, std::nullopt},
        StoredPathCase{"Missing", [](const Trees&) { return "gone.py"; }, std::nullopt}),
    testing::NamedCase());

TEST(IndexedTreesOrder, TheRootComesBeforeTheAdditionalPaths) {
    TempWorkspace root;
    TempWorkspace extra;
    root.write("same.py", "root\n");
    extra.write("same.py", "extra\n");
    // value_or("") turns a failed read into an empty string, which shows up as a mismatch instead
    // of an exception.
    EXPECT_EQ(IndexedTrees(root.str(), {extra.str()}).read("same.py").value_or(""), "root\n");
    // A tree whose root does not resolve holds nothing, and the next tree is still tried.
    EXPECT_EQ(IndexedTrees(root.str() + "/missing", {extra.str()}).read("same.py").value_or(""), "extra\n");
}

TEST(IndexedTreesOrder, AnAdditionalTreeDoesNotOpenTheRootsLinksOut) {
    TempWorkspace root;
    TempWorkspace extra;
    TempWorkspace outside;
    outside.write("secret.py", "secret\n");
    // The root's a.py is a link to a file outside, while the additional tree holds a regular a.py.
    fs::create_symlink(outside.path() / "secret.py", root.path() / "a.py");
    extra.write("a.py", "extra\n");
    // The outward link does not stop the search; the additional tree's copy is read.
    EXPECT_EQ(IndexedTrees(root.str(), {extra.str()}).read("a.py").value_or(""), "extra\n");
    const auto alone = IndexedTrees(root.str()).read("a.py");
    ASSERT_FALSE(alone);
    // With no other tree to fall back on, the link's refusal is the error returned.
    EXPECT_EQ(alone.error().message(), "Is a link out of the indexed tree");
}

}  // namespace
}  // namespace vesk
