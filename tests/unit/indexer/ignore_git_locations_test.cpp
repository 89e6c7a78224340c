/*
 * Tests how git ignore locations are found. core_excludes_file parses git config text for
 * core.excludesfile. find_global_excludes_file picks the global config from GIT_CONFIG_GLOBAL,
 * XDG_CONFIG_HOME and HOME, and falls back to a default ignore path. find_repository_exclude_file
 * locates info/exclude through a .git directory or a gitdir pointer file. The environment-based
 * cases set and clear variables through ScopedEnvironment against a temporary home.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "indexer/git_locations.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

TEST(CoreExcludesFileTest, ReadsTheKeyAsGitConfigDoes) {
    // Cases that do give a value: section and key names in any case, a comment after a quoted
    // value, and the last of repeated core sections winning. Also a key on the header line, \t
    // escapes, unquoted tabs inside a value coming back as spaces, backslash-newline joining
    // lines, and CRLF endings. No value comes from subsections, other sections, an unterminated
    // quote, a key without =, an unknown escape, a key before any section, or an unclosed header.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"[core]\n\texcludesFile = ~/.gitignore_global\n", "~/.gitignore_global"},
        {"[Core]\nExcludesFile=\"/a b/c\" # comment\n", "/a b/c"},
        {"[core]\nexcludesfile = a\n[user]\nname = x\n[core]\nexcludesfile = b\n", "b"},
        {"[core] excludesfile = inline\n", "inline"},
        {"; c\n# c\n[core]\n  excludesfile = a\\tb  spaced ; tail\n", "a\tb  spaced"},
        {"[core]\nexcludesfile = a\t\tb\n", "a  b"},
        {"[core]\nexcludesfile = a\\\nb\n", "ab"},
        {"[core]\r\nexcludesfile = crlf\r\n", "crlf"},
        {"[core \"sub\"]\nexcludesfile = x\n", std::nullopt},
        {"[core.sub]\nexcludesfile = x\n", std::nullopt},
        {"[user]\nexcludesfile = a\n", std::nullopt},
        {"[core]\nexcludesfile = \"unterminated\n", std::nullopt},
        {"[core]\nexcludesfile\n", std::nullopt},
        {"[core]\nexcludesfile = bad\\qescape\n", std::nullopt},
        {"excludesfile = outside\n", std::nullopt},
        {"[core\nexcludesfile = x\n", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(core_excludes_file(text), expected) << text;
}

class GlobalExcludesTest : public ::testing::Test {
protected:
    testing::TempWorkspace home;
    testing::ScopedEnvironment env;
};

// GIT_CONFIG_GLOBAL takes precedence over ~/.gitconfig, and the leading ~ of the chosen value
// expands to HOME.
TEST_F(GlobalExcludesTest, TakesTheConfiguredFileWithTheHomeExpanded) {
    env.set("HOME", home.str());
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("GIT_CONFIG_GLOBAL", home.str() + "/chosen.config");
    home.write("chosen.config", "[core]\n\texcludesfile = ~/my.ignore\n");
    home.write(".gitconfig", "[core]\n\texcludesfile = /not/this\n");
    EXPECT_EQ(find_global_excludes_file(), home.str() + "/my.ignore");
}

// With both files present, the value in ~/.gitconfig wins over the one in
// $XDG_CONFIG_HOME/git/config.
TEST_F(GlobalExcludesTest, LetsTheHomeConfigOverrideTheXdgConfig) {
    env.set("HOME", home.str());
    env.set("XDG_CONFIG_HOME", home.str() + "/xdg");
    env.set("GIT_CONFIG_GLOBAL", std::nullopt);
    home.write("xdg/git/config", "[core]\n\texcludesfile = /from/xdg\n");
    EXPECT_EQ(find_global_excludes_file(), "/from/xdg");
    home.write(".gitconfig", "[core]\n\texcludesfile = /from/home\n");
    EXPECT_EQ(find_global_excludes_file(), "/from/home");
}

TEST_F(GlobalExcludesTest, FallsBackToTheDefaultIgnoreFile) {
    env.set("HOME", home.str());
    env.set("GIT_CONFIG_GLOBAL", std::nullopt);
    env.set("XDG_CONFIG_HOME", home.str() + "/xdg");
    // With no config file setting the key, the default is git/ignore under XDG_CONFIG_HOME, else
    // under HOME/.config. With HOME unset there is no answer.
    EXPECT_EQ(find_global_excludes_file(), home.str() + "/xdg/git/ignore");
    env.set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(find_global_excludes_file(), home.str() + "/.config/git/ignore");
    env.set("HOME", std::nullopt);
    EXPECT_EQ(find_global_excludes_file(), std::nullopt);
}

TEST(RepositoryExcludeFileTest, FindsInfoExcludeOfTheRepository) {
    testing::TempWorkspace ws;
    std::filesystem::create_directories(ws.path() / "plain/.git/info");
    EXPECT_EQ(find_repository_exclude_file(ws.str() + "/plain"), ws.str() + "/plain/.git/info/exclude");

    // A linked work tree points at its own git folder, which names the shared one.
    ws.write("main/.git/worktrees/wt/commondir", "../..\n");
    // The work tree's .git file points to main/.git/worktrees/wt, whose commondir of ../.. leads
    // to main/.git, where info/exclude lives.
    ws.write("wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
    // The returned path may keep .. segments, so it is normalized before comparing.
    EXPECT_EQ(std::filesystem::path(*find_repository_exclude_file(ws.str() + "/wt")).lexically_normal(),
              ws.path() / "main/.git/info/exclude");

    std::filesystem::create_directories(ws.path() / "none");
    EXPECT_EQ(find_repository_exclude_file(ws.str() + "/none"), std::nullopt);
    // A .git file without a gitdir line gives no exclude file.
    ws.write("junk/.git", "not a pointer\n");
    EXPECT_EQ(find_repository_exclude_file(ws.str() + "/junk"), std::nullopt);
}

}  // namespace
}  // namespace vesk
