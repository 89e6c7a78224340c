#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/git_command.hpp"
#include "support/case_names.hpp"
#include "support/git_process.hpp"
#include "support/processes.hpp"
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

// Each name is given exactly as the working tree names it, where git's own list quotes or escapes
// it; a name of plain characters is listed as git prints it.
TEST_F(GitCommandTest, ListsEachNameAsTheWorkingTreeNamesIt) {
    std::vector<std::string> names = {"plain.txt",      "spaced name.txt", "caf\xc3\xa9.py", "\xe6\x97\xa5\xe6\x9c\xac.md",
                                      "tab\there.txt",  " lead.txt",       "quote\"d.txt",    "back\\slash.txt",
                                      "new\nline.txt",  "dir/inner.txt",   "gone.txt"};
    for (const std::string& name : names) workspace.write(name, "first\n");
    git({"init", "-q"});
    git({"add", "."});
    git({"commit", "-q", "-m", "base"});
    for (const std::string& name : names) workspace.write(name, "second\n");
    fs::remove(workspace.path() / "gone.txt");
    workspace.write("untracked.txt", "new\n");

    auto listed = list_changed_paths(workspace.str(), "HEAD");
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->exit_code, 0) << listed->standard_error;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed->paths, names);
}

// A place git reads, planted as a FIFO that no one writes: git's open of it never returns.
struct FifoCase {
    const char* name;
    const char* place;  // below .git
    // What makes git read the place, done in the repository before the FIFO is made.
    void (*prepare)(const fs::path& workspace) = nullptr;
};

class GitFifoTest : public GitCommandTest, public ::testing::WithParamInterface<FifoCase> {};

// The branch then lives in packed-refs only.
void pack_refs(const fs::path& workspace) { testing::git_in(workspace.string(), {"pack-refs", "--all"}); }

void include_config(const fs::path& workspace) {
    std::ofstream(workspace / ".git/included.config") << "[core]\n";
    std::ofstream(workspace / ".git/config", std::ios::app) << "[include]\n\tpath = included.config\n";
}

TEST_P(GitFifoTest, GitBlockedOnAFifoIsEndedAtItsLimit) {
    workspace.write("notes.txt", "first\n");
    git({"init", "-q"});
    git({"add", "notes.txt"});
    git({"commit", "-q", "-m", "base"});
    workspace.write("notes.txt", "second\n");
    if (GetParam().prepare != nullptr) GetParam().prepare(workspace.path());
    auto sound = list_changed_paths(workspace.str(), "HEAD");
    ASSERT_TRUE(sound && sound->paths == std::vector<std::string>{"notes.txt"}) << "the repository lists its change";

    const fs::path place = workspace.path() / ".git" / GetParam().place;
    fs::remove(place);
    fs::create_directories(place.parent_path());
    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    auto listed = list_changed_paths(workspace.str(), "HEAD", 500ms);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "git did not end within 0.5 s");
    EXPECT_EQ(testing::live_children_of(::getpid()), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Places, GitFifoTest,
    ::testing::Values(FifoCase{"Index", "index"}, FifoCase{"Head", "HEAD"},
                      FifoCase{"PackedRefs", "packed-refs", pack_refs}, FifoCase{"CommonDir", "commondir"},
                      FifoCase{"Alternates", "objects/info/alternates"}, FifoCase{"Attributes", "info/attributes"},
                      FifoCase{"IncludedConfig", "included.config", include_config}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk
