#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/git_command.hpp"
#include "support/git_process.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GitCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.isolate_git(home.str());
        environment.set("GIT_CONFIG_NOSYSTEM", "1");
    }

    void git(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-c", "user.name=t", "-c", "user.email=t@example.com"});
        testing::git_in(workspace.str(), arguments);
    }

    testing::TempWorkspace workspace;
    testing::TempWorkspace home;
    testing::ScopedEnvironment environment;
};

// At a repository's top, the list is the one git itself prints, quoting and all; a filter of the
// user's own configuration still cleans the files it keeps, so a file it reads as unchanged stays
// off the list.
TEST_F(GitCommandTest, ListsWhatGitItselfListsWithTheUsersFilters) {
    home.write(".gitconfig", "[filter \"upper\"]\n\tclean = tr a-z A-Z\n\tsmudge = cat\n\trequired = true\n");
    const std::vector<std::string> names = {"plain.txt",  "spaced name.txt", "\xc3\xa9.txt", "tab\there.txt",
                                            " lead.txt",  "quote\"d.txt",    "new\nline.txt", "dir/inner.txt",
                                            "gone.txt",   "shout.txt",       ".gitattributes"};
    for (const std::string& name : names) workspace.write(name, "first\n");
    workspace.write(".gitattributes", "shout.txt filter=upper\n");
    git({"init", "-q"});
    git({"add", "."});
    git({"commit", "-q", "-m", "base"});
    for (const std::string& name : names) {
        if (name != "shout.txt" && name != ".gitattributes") workspace.write(name, "second\n");
    }
    fs::remove(workspace.path() / "gone.txt");
    fs::last_write_time(workspace.path() / "shout.txt", fs::last_write_time(workspace.path() / "shout.txt") - 1h);

    // First, while git has not yet refreshed the index with shout.txt's new time.
    auto listed = run_workspace_diff(workspace.str(), {"HEAD", "--name-only"});
    ASSERT_TRUE(listed) << listed.error().message();
    const auto expected = testing::run_git({"-C", workspace.str(), "diff", "HEAD", "--name-only"}, home.str());
    ASSERT_TRUE(expected);
    ASSERT_NE(expected->find("\"tab\\there.txt\""), std::string::npos) << "git quotes what it must";
    ASSERT_EQ(expected->find("shout.txt"), std::string::npos) << "the user's filter keeps shout.txt clean";
    EXPECT_EQ(listed->exit_code, 0) << listed->standard_error;
    EXPECT_EQ(listed->standard_output, *expected);
}

}  // namespace
}  // namespace vesk
