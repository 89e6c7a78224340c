#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The last core.excludesFile value of git configuration text, unexpanded; nullopt when none is set.
std::optional<std::string> core_excludes_file(std::string_view config_text);

// The user's global git excludes file, found as git finds it: core.excludesFile of the user's
// configuration ($GIT_CONFIG_GLOBAL, else $XDG_CONFIG_HOME/git/config or ~/.config/git/config,
// then ~/.gitconfig; the last setting wins), else $XDG_CONFIG_HOME/git/ignore, else
// ~/.config/git/ignore. A leading "~/" is the home folder. Nullopt when no location follows.
std::optional<std::string> find_global_excludes_file();

// The info/exclude file of the repository whose work tree is `dir` (a `.git` folder, or a `.git`
// file pointing elsewhere with "gitdir: "); nullopt when `dir` holds no `.git`.
std::optional<std::string> find_repository_exclude_file(const std::string& dir);

}  // namespace vesk
