/*
 * Checks the file walk against git, used as an oracle. Each parameter builds a throwaway
 * repository with ignore files, asks git for the untracked files it does not ignore, and requires
 * collect_files to return the same sorted list. Git runs with a temporary home set up by
 * isolate_git, so only the repository's .gitignore files, .git/info/exclude and the excludes file
 * named in that home's .gitconfig shape git's answer. Hidden paths are dropped from git's list
 * first. A case where git lists nothing fails, so two empty lists can never pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "indexer/file_collection.hpp"
#include "support/case_names.hpp"
#include "support/git_process.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

// A repository, its ignore files and the folder to walk; git's list of untracked files that are
// not ignored must equal the walk's, once hidden entries (which only the walk skips) are left out.
struct OracleTree {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // path -> content, .gitignore files included
    // Written to .git/info/exclude even when empty, so each case starts from a known file.
    std::string info_exclude = "";
    // Written to global.ignore in the temporary home, which the generated .gitconfig names as
    // core.excludesFile.
    std::string global_excludes = "";
    // Both git and the walk start here, so git prints paths relative to this folder, as the walk
    // does.
    std::string root = ".";  // the walked folder, relative to the repository
};

// True when the first or any later component starts with a dot, such as .gitignore or
// sub/.gitignore. These are the entries git lists and the walk skips.
bool is_hidden_path(const std::string& path) {
    return path.starts_with('.') || path.find("/.") != std::string::npos;
}

class WalkGitOracleTest : public ::testing::TestWithParam<OracleTree> {};

TEST_P(WalkGitOracleTest, FindsWhatGitFinds) {
    const OracleTree& tree = GetParam();
    testing::TempWorkspace home;
    testing::TempWorkspace repo;
    testing::ScopedEnvironment env;
    env.isolate_git(home.str());
    // The temporary home is passed to every git call; if git cannot run, the case is skipped
    // rather than failed.
    if (!testing::run_git({"-C", repo.str(), "init", "-q"}, home.str())) GTEST_SKIP() << "git is not available";
    for (const auto& [path, content] : tree.files) repo.write(path, content);
    repo.write(".git/info/exclude", tree.info_exclude);
    home.write("global.ignore", tree.global_excludes);
    home.write(".gitconfig", "[core]\n\texcludesFile = " + home.str() + "/global.ignore\n");

    const std::string root = (repo.path() / tree.root).lexically_normal().string();
    // NUL-separated output keeps a name that ends in a blank intact. --exclude-standard applies
    // the .gitignore files, info/exclude and core.excludesFile together.
    const auto listed = testing::run_git({"-C", root, "ls-files", "--others", "--exclude-standard", "-z"}, home.str());
    ASSERT_TRUE(listed);
    std::vector<std::string> expected;
    for (const auto& path : testing::split_nul(*listed)) {
        if (!is_hidden_path(path)) expected.push_back(path);
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(expected.empty()) << "git lists nothing, so the comparison would prove nothing";

    WalkConfig config;
    config.root = root;
    // No tree writes this file, so every rule the cases exercise comes from git's own ignore
    // sources.
    config.ignore_file = std::filesystem::path(root) / ".vesk" / "ignore";
    std::vector<std::string> walked;
    // Only the paths in all_files are compared, sorted the same way as git's list.
    for (const auto& entry : collect_files(config, nullptr).all_files) walked.push_back(entry.path);
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, expected);
}

// The cases cover: negation in a nested .gitignore; ignored folders that a later ! cannot reopen;
// info/exclude beating the global file (a.o stays ignored, x.bak comes back); anchors relative to
// the ignore file's folder; a walked root below the repository top; ** patterns; whitelisting one
// folder; and escapes with character classes.
INSTANTIATE_TEST_SUITE_P(
    Trees, WalkGitOracleTest,
    ::testing::Values(
        OracleTree{"NestedNegation",
                   {{".gitignore", "*.txt\n"},
                    {"sub/.gitignore", "!keep.txt\n"},
                    {"a.txt", ""},
                    {"sub/keep.txt", ""},
                    {"sub/other.txt", ""},
                    {"deep/sub2/x.txt", ""},
                    {"deep/sub2/keep.txt", ""},
                    {"src/main.c", ""}}},
        OracleTree{"IgnoredFolderCannotBeReopened",
                   {{".gitignore", "build/\n!build/keep.c\nlogs/*\n!logs/keep/\n"},
                    {"build/keep.c", ""},
                    {"build/x.c", ""},
                    {"src/build/y.c", ""},
                    {"logs/b.txt", ""},
                    {"logs/keep/a.txt", ""},
                    {"main.c", ""}}},
        OracleTree{"ExcludeBeatsGlobal",
                   {{"a.o", ""}, {"x.bak", ""}, {"y.bak", ""}, {"sub/z.o", ""}, {"c.c", ""}},
                   "*.o\n!x.bak\n",
                   "*.bak\n!*.o\n"},
        OracleTree{"AnchoredInSubfolder",
                   {{"sub/.gitignore", "/local.txt\nnested/deep.txt\n"},
                    {"sub/local.txt", ""},
                    {"sub/x/local.txt", ""},
                    {"sub/nested/deep.txt", ""},
                    {"sub/y/nested/deep.txt", ""},
                    {"nested/deep.txt", ""},
                    {"local.txt", ""}}},
        OracleTree{"RootBelowTheRepositoryTop",
                   {{".gitignore", "proj/gen/\n*.tmp\n"},
                    {"proj/gen/a.c", ""},
                    {"proj/b.tmp", ""},
                    {"proj/top.c", ""},
                    {"proj/sub/top.c", ""},
                    {"proj/ok.c", ""},
                    {"elsewhere.c", ""}},
                   "/proj/sub/\n",
                   "/proj/top.c\n",
                   "proj"},
        OracleTree{"DoubleStarsAndFolders",
                   {{".gitignore", "**/cache/\nfoo/**/bar.txt\n"},
                    {"cache/a", ""},
                    {"x/cache/b", ""},
                    {"cachefile/c", ""},
                    {"y/cache", ""},
                    {"foo/bar.txt", ""},
                    {"foo/a/b/bar.txt", ""},
                    {"x/foo/bar.txt", ""}}},
        OracleTree{"WhitelistOneFolder",
                   {{".gitignore", "/*\n!/src/\n/src/*\n!/src/keep/\n"},
                    {"top.c", ""},
                    {"src/a.c", ""},
                    {"src/keep/b.c", ""},
                    {"src/keep/deeper/c.c", ""},
                    {"other/c.c", ""}}},
        OracleTree{"EscapesAndClasses",
                   {{".gitignore", "\\#*\n[0-9]*.log\nspace\\ \n*.[oa]\n"},
                    {"#notes", ""},
                    {"1.log", ""},
                    {"a.log", ""},
                    {"space ", ""},
                    {"lib.a", ""},
                    {"lib.so", ""}}}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk
