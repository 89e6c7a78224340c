#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "support/temp_workspace.hpp"

extern char** environ;

namespace vesk::testing {

// Runs git with an argument vector (no shell) and an environment that keeps the machine's git
// settings out: HOME, the XDG folder and the global config all point below `home`, and the system
// config is off. Returns git's standard output, or nullopt when git cannot be started.
inline std::optional<std::string> run_git(const std::vector<std::string>& args, const std::string& home) {
    std::vector<std::string> env_text = {
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/.config",
        "GIT_CONFIG_GLOBAL=" + home + "/.gitconfig",
        "GIT_CONFIG_NOSYSTEM=1",
        "LC_ALL=C",
    };
    if (const char* path = std::getenv("PATH")) env_text.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (auto& item : env_text) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {"git"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& item : argv_text) argv.push_back(item.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return std::nullopt;
    return text;
}

// Runs git in `dir` with the test's own environment; a git that cannot start or exits with a
// non-zero status fails the running test.
inline void git_in(const std::string& dir, const std::vector<std::string>& args) {
    auto run = run_child_process("git", args, dir);
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_EQ(run->exit_code, 0) << run->standard_error;
}

// A repository at the top of `top` holding a workspace folder `prefix` ("pkg/", "group/pkg/"), one
// commit, then changes: the top's README.md, the workspace's src/lib.rs and other/notes.txt beside
// it. The workspace's own README.md, a name the top shares, is not changed.
inline void commit_nested_workspace(const TempWorkspace& top, const std::string& prefix) {
    const std::vector<std::string> files = {"README.md", prefix + "README.md", prefix + "src/lib.rs",
                                            "other/notes.txt"};
    for (const std::string& file : files) top.write(file, "first\n");
    git_in(top.str(), {"init", "-q"});
    std::vector<std::string> add = {"add"};
    add.insert(add.end(), files.begin(), files.end());
    git_in(top.str(), add);
    git_in(top.str(), {"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "base"});
    for (const std::string& file : {files[0], files[2], files[3]}) top.write(file, "second\n");
}

// Splits git's -z output into its fields.
inline std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        if (end == std::string::npos) break;
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

}  // namespace vesk::testing
