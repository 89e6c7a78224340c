/*
 * Tests handle_get_git_diff_context, which runs git in the workspace root and lists the files
 * changed against a base revision. It joins each file to its index row for language and symbol
 * count, and returns both JSON and a markdown table. The fixture isolates git's environment,
 * builds real repositories through git_in and seeds the index with add_file and add_node. Cases
 * cover listing, an unchanged tree, revisions refused before git runs, git and store failures,
 * names outside ASCII and a workspace nested in a larger repository. Each successful call adds the
 * markdown's byte count over four to the tokens sent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp/handlers/git_diff_tool.hpp"
#include "mcp/method_table.hpp"
#include "support/case_names.hpp"
#include "support/git_process.hpp"
#include "support/scoped_environment.hpp"
#include "tool_fixture.hpp"

namespace vesk {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class GitDiffToolTest : public testing::ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // The handler's git inherits the environment: keep the machine's settings out, and stop
        // git from finding a repository above the temporary folder.
        environment.isolate_git(workspace.str());
        // GIT_CONFIG_NOSYSTEM skips the system config. The ceiling stops repository discovery at
        // the workspace's parent, so a test that never runs init really has no repository.
        // LC_ALL=C keeps git's messages in the form the assertions match.
        environment.set("GIT_CONFIG_NOSYSTEM", "1");
        environment.set("GIT_CEILING_DIRECTORIES", workspace.path().parent_path().string());
        environment.set("LC_ALL", "C");
    }

    void git(std::vector<std::string> arguments) {
        // The identity is passed with each command, so commits work without any user config.
        arguments.insert(arguments.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.com"});
        testing::git_in(workspace.str(), arguments);
    }

    // A repository with one commit of three files, tagged v1.
    void commit_files() {
        git({"init", "-q"});
        workspace.write("src/lib.rs", "fn load() {}\nfn save() {}\n");
        workspace.write("notes.txt", "first\n");
        workspace.write("README.md", "# Title\n");
        git({"add", "src/lib.rs", "notes.txt", "README.md"});
        git({"commit", "-q", "-m", "first"});
        git({"tag", "v1"});
    }

    Result<Json> diff(const Json& arguments) { return handle_get_git_diff_context(*state, arguments); }

    testing::ScopedEnvironment environment;
};

TEST_F(GitDiffToolTest, ModifiedFilesAreListedWithTheirIndexData) {
    commit_files();
    const std::int64_t lib = add_file("src/lib.rs", "rust");
    add_node(lib, {.name = "load", .line = 1});
    add_node(lib, {.name = "save", .line = 2});
    add_file("README.md", "markdown");
    // After the commit three tracked files change and one new file appears. untracked.rs must not
    // be listed, and notes.txt has no index row.
    workspace.write("src/lib.rs", "fn load() {}\nfn save() {}\nfn drop() {}\n");
    workspace.write("notes.txt", "second\n");
    workspace.write("README.md", "# Title\n\nMore.\n");
    workspace.write("untracked.rs", "fn new() {}\n");

    // Rows are sorted by path. A file without an index row shows unknown and 0 symbols and gets a
    // different mark in the last column from the indexed files.
    const std::string markdown =
        "# Git Diff Context (base: `HEAD`)\n\n"
        "**3 files changed**\n\n"
        "| File | Language | Symbols | Indexed |\n"
        "| --- | --- | --- | --- |\n"
        "| `README.md` | markdown | 0 | \u2705 |\n"
        "| `notes.txt` | unknown | 0 | \u26a0\ufe0f |\n"
        "| `src/lib.rs` | rust | 2 | \u2705 |\n";
    Json expected = {
        {"base_ref", "HEAD"},
        {"changed_files",
         {{{"indexed", true}, {"language", "markdown"}, {"path", "README.md"}, {"symbols", 0}},
          {{"indexed", false}, {"language", "unknown"}, {"path", "notes.txt"}, {"symbols", 0}},
          {{"indexed", true}, {"language", "rust"}, {"path", "src/lib.rs"}, {"symbols", 2}}}},
        {"markdown", markdown},
        {"total_changed", 3},
    };
    auto result = diff({{"base_ref", "HEAD"}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(dump_json(*result), dump_json(expected));
    // The markdown's byte count over four is truncated, and this call counts as one query.
    EXPECT_EQ(token_stats(), (TokenStats{static_cast<std::int64_t>(markdown.size() / 4), 0, 1}));

    // A tag is handed to git unchanged; the tool name is also a method.
    auto by_method = dispatch_method(*state, "get_git_diff_context", Json{{"base_ref", "v1"}});
    ASSERT_TRUE(by_method) << by_method.error().message();
    EXPECT_EQ((*by_method)["base_ref"], "v1");
    EXPECT_EQ((*by_method)["changed_files"], expected["changed_files"]);
}

TEST_F(GitDiffToolTest, CleanTreeReportsNoChanges) {
    commit_files();
    // With no changes the table becomes a single line, and tokens are counted from this shorter
    // markdown.
    const std::string markdown = "# Git Diff Context (base: `HEAD`)\n\n**0 files changed**\n\nNo changes detected.\n";
    auto result = diff({{"base_ref", "HEAD"}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(dump_json(*result), dump_json(Json{{"base_ref", "HEAD"},
                                                 {"changed_files", Json::array()},
                                                 {"markdown", markdown},
                                                 {"total_changed", 0}}));
    EXPECT_EQ(token_stats(), (TokenStats{static_cast<std::int64_t>(markdown.size() / 4), 0, 1}));
}

// git would read a revision that begins with '-' as an option: --output=<file> makes git write
// that file. Such revisions, and ones with characters that break a line, never reach git.
TEST_F(GitDiffToolTest, HostileRevisionsAreRefusedBeforeGitRuns) {
    commit_files();
    workspace.write("notes.txt", "changed\n");
    struct Case {
        std::string revision;
        std::string error;
    };
    // A revision starting with '-' is refused by that rule even when it also holds a control
    // character, as "-\n" shows. Otherwise a newline, a carriage return or a NUL gives the
    // control-character error, which does not quote the revision.
    const std::vector<Case> cases = {
        {"--output=leak.txt", "Invalid git ref '--output=leak.txt': cannot start with '-'"},
        {"-p", "Invalid git ref '-p': cannot start with '-'"},
        {"-\n", "Invalid git ref '-\n': cannot start with '-'"},
        {"HEAD\n--output=leak.txt", "Invalid git ref: contains control characters"},
        {"HEAD\r", "Invalid git ref: contains control characters"},
        {std::string("HEAD\0--output=leak.txt", 22), "Invalid git ref: contains control characters"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(diff({{"base_ref", c.revision}})), c.error);
    }
    // Neither the workspace nor the test's own working directory may have gained leak.txt.
    EXPECT_FALSE(std::filesystem::exists(workspace.path() / "leak.txt"));
    EXPECT_FALSE(std::filesystem::exists("leak.txt"));
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

TEST_F(GitDiffToolTest, GitFailuresCarryGitsMessage) {
    // No repository at all.
    EXPECT_THAT(error_of(diff({{"base_ref", "HEAD"}})), StartsWith("git diff failed: "));
    // The substring leaves out the first letter, so either capitalisation of git's message
    // matches.
    EXPECT_THAT(error_of(diff({{"base_ref", "HEAD"}})), HasSubstr("ot a git repository"));

    // The default revision, HEAD~1, does not exist after a single commit.
    commit_files();
    // With no base_ref the default HEAD~1 is used, and a repository with a single commit has no
    // such revision.
    const std::string error = error_of(diff(Json::object()));
    EXPECT_THAT(error, StartsWith("git diff failed: fatal: ambiguous argument 'HEAD~1'"));
    // git's stderr ends in a newline, which the handler removes, so the message ends at the
    // closing quote.
    EXPECT_EQ(error.back(), '\'') << "git's message is trimmed";
    EXPECT_THAT(error_of(diff({{"base_ref", ""}})), StartsWith("git diff failed: "));
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

TEST_F(GitDiffToolTest, MissingRootAndStoreErrorsFailTheCall) {
    commit_files();
    workspace.write("notes.txt", "changed\n");
    // Dropping the nodes table makes the index lookup fail, and the store's message becomes the
    // whole error.
    exec("DROP TABLE nodes");
    EXPECT_EQ(error_of(diff({{"base_ref", "HEAD"}})), "no such table: nodes");

    state->workspace_root = (workspace.path() / "missing").string();
    // git cannot run in a missing folder, and this failure has a different prefix from the
    // failures git itself reports.
    EXPECT_THAT(error_of(diff({{"base_ref", "HEAD"}})), StartsWith("Failed to run git diff: "));
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

// A name outside ASCII, which git quotes in its own list, is the path of its index row.
TEST_F(GitDiffToolTest, NamesOutsideAsciiMatchTheirRows) {
    git({"init", "-q"});
    workspace.write("caf\xc3\xa9.py", "def load():\n    pass\n");
    workspace.write("\xe6\x97\xa5\xe6\x9c\xac.md", "# Title\n");
    git({"add", "caf\xc3\xa9.py", "\xe6\x97\xa5\xe6\x9c\xac.md"});
    git({"commit", "-q", "-m", "first"});
    add_node(add_file("caf\xc3\xa9.py", "python"), {.name = "load"});
    add_file("\xe6\x97\xa5\xe6\x9c\xac.md", "markdown");
    workspace.write("caf\xc3\xa9.py", "def load():\n    return 1\n");
    workspace.write("\xe6\x97\xa5\xe6\x9c\xac.md", "# Other\n");

    // Both files were committed, indexed and then edited, so both must appear with their index
    // data, their names written as the same bytes stored in the rows.
    auto result = diff({{"base_ref", "HEAD"}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(dump_json(result->at("changed_files")),
              "[{\"indexed\":true,\"language\":\"python\",\"path\":\"caf\xc3\xa9.py\",\"symbols\":1},"
              "{\"indexed\":true,\"language\":\"markdown\",\"path\":\"\xe6\x97\xa5\xe6\x9c\xac.md\",\"symbols\":0}]");
    EXPECT_EQ(result->at("markdown").get<std::string>(),
              "# Git Diff Context (base: `HEAD`)\n\n**2 files changed**\n\n"
              "| File | Language | Symbols | Indexed |\n| --- | --- | --- | --- |\n"
              "| `caf\xc3\xa9.py` | python | 1 | \u2705 |\n| `\xe6\x97\xa5\xe6\x9c\xac.md` | markdown | 0 | \u2705 |\n");
}

// prefix names the workspace folder inside the repository and ends with '/'.
struct NestedCase {
    const char* name;
    const char* prefix;
};

class GitDiffNestedWorkspaceTest : public GitDiffToolTest, public ::testing::WithParamInterface<NestedCase> {};

// The workspace is a folder inside a bigger repository: git's paths are turned into paths from the
// workspace root, and a change outside it, though its name is that of a workspace file, is not
// the workspace's.
TEST_P(GitDiffNestedWorkspaceTest, OnlyTheWorkspacesOwnChangesByItsOwnPaths) {
    const std::string prefix = GetParam().prefix;
    testing::commit_nested_workspace(workspace, prefix);
    add_file("README.md", "markdown");
    add_node(add_file("src/lib.rs", "rust"), {.name = "load"});
    // The root is the nested folder, so git runs below the repository's top level.
    state->workspace_root = workspace.str() + "/" + prefix;

    auto result = diff({{"base_ref", "HEAD"}});
    ASSERT_TRUE(result) << result.error().message();
    // README.md has an index row, yet only src/lib.rs is listed, under its path from the workspace
    // root.
    EXPECT_EQ(dump_json(result->at("changed_files")),
              R"([{"indexed":true,"language":"rust","path":"src/lib.rs","symbols":1}])");
    EXPECT_EQ(result->at("total_changed"), 1);
}

// Two depths show that the whole prefix is removed, not only its last folder.
INSTANTIATE_TEST_SUITE_P(Depths, GitDiffNestedWorkspaceTest,
                         ::testing::Values(NestedCase{"OneFolderDeep", "pkg/"},
                                           NestedCase{"TwoFoldersDeep", "group/pkg/"}),
                         testing::NamedCase());

}  // namespace
}  // namespace vesk
