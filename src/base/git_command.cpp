#include "base/git_command.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

struct GitSetting {
    std::string key;
    std::string value;
};

// The variables git itself clears when it moves into another repository: each points it at a
// repository, an index or a configuration other than the workspace's own.
constexpr std::array<std::string_view, 15> kRepositoryVariables = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_COMMON_DIR",
    "GIT_CONFIG",
    "GIT_CONFIG_COUNT",
    "GIT_CONFIG_PARAMETERS",
    "GIT_DIR",
    "GIT_GRAFT_FILE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_INDEX_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_OBJECT_DIRECTORY",
    "GIT_PREFIX",
    "GIT_REPLACE_REF_BASE",
    "GIT_SHALLOW_FILE",
    "GIT_WORK_TREE",
};

bool is_replaced_variable(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (std::string_view variable : kRepositoryVariables) {
        if (name == variable) return true;
    }
    return name == "GIT_ALLOW_PROTOCOL" || name.starts_with("GIT_CONFIG_KEY_") ||
           name.starts_with("GIT_CONFIG_VALUE_");
}

// Settings given in the environment come after every configuration file, so they win over
// anything the repository sets or includes; unlike `-c`, a key may hold any character.
std::vector<std::string> git_environment(const std::vector<GitSetting>& settings) {
    std::vector<std::string> environment;
    for (std::string& entry : own_environment()) {
        if (!is_replaced_variable(entry)) environment.push_back(std::move(entry));
    }
    // No transport is allowed, so a lazy fetch of a partial clone's missing objects cannot start.
    environment.emplace_back("GIT_ALLOW_PROTOCOL=");
    environment.push_back(fmt::format("GIT_CONFIG_COUNT={}", settings.size()));
    for (std::size_t i = 0; i < settings.size(); ++i) {
        environment.push_back(fmt::format("GIT_CONFIG_KEY_{}={}", i, settings[i].key));
        environment.push_back(fmt::format("GIT_CONFIG_VALUE_{}={}", i, settings[i].value));
    }
    return environment;
}

std::vector<GitSetting> fixed_settings() {
    return {{"core.fsmonitor", "false"}, {"core.hooksPath", "/dev/null"}};
}

// Filter driver names from keys "filter.<name>.<variable>" set anywhere but the system's and the
// user's own configuration.
std::set<std::string> repository_filter_names(std::string_view lookup_output) {
    std::set<std::string> names;
    constexpr std::string_view kPrefix = "filter.";
    while (!lookup_output.empty()) {
        const std::size_t scope_end = lookup_output.find('\0');
        if (scope_end == std::string_view::npos) break;
        const std::size_t key_end = lookup_output.find('\0', scope_end + 1);
        if (key_end == std::string_view::npos) break;
        const std::string_view scope = lookup_output.substr(0, scope_end);
        const std::string_view key = lookup_output.substr(scope_end + 1, key_end - scope_end - 1);
        lookup_output.remove_prefix(key_end + 1);
        const std::size_t last_dot = key.rfind('.');
        if (scope == "system" || scope == "global" || !key.starts_with(kPrefix) || last_dot < kPrefix.size()) continue;
        names.emplace(key.substr(kPrefix.size(), last_dot - kPrefix.size()));
    }
    return names;
}

// An empty command is no filter at all, and a driver that is not required lets the content through
// unchanged.
void add_filter_overrides(const std::set<std::string>& names, std::vector<GitSetting>& settings) {
    for (const std::string& name : names) {
        for (std::string_view variable : {"clean", "smudge", "process"}) {
            settings.push_back({fmt::format("filter.{}.{}", name, variable), ""});
        }
        settings.push_back({fmt::format("filter.{}.required", name), "false"});
    }
}

// With no optional locks, git does not write the refreshed index, so no index hook has cause to
// run; with dirty submodules ignored, it starts no git in a submodule, whose own configuration
// would name filters of its own; --relative gives paths from the working directory and leaves out
// those above it.
std::vector<std::string> diff_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--no-pager",    "--no-optional-locks",    "diff",      "--no-ext-diff",
                                    "--no-textconv", "--ignore-submodules=dirty", "--relative"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

}  // namespace

Result<ChildOutput> run_workspace_diff(const std::string& workspace_root, const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds time_limit) {
    const std::string directory = filesystem_root(workspace_root);
    std::vector<GitSetting> settings = fixed_settings();
    // `git config` reads the configuration, includes and all, and starts nothing. Its -z output is
    // "scope\0key\0" for each key.
    auto lookup = run_child_process(
        "git", {"config", "-z", "--show-scope", "--name-only", "--get-regexp", "^filter\\."}, directory,
        git_environment(settings), time_limit);
    if (!lookup) return fail(lookup.error());
    // Exit code 1: no key matched.
    if (lookup->exit_code != 0 && lookup->exit_code != 1) return lookup;
    add_filter_overrides(repository_filter_names(lookup->standard_output), settings);
    return run_child_process("git", diff_arguments(arguments), directory, git_environment(settings), time_limit);
}

Result<ChangedPaths> list_changed_paths(const std::string& workspace_root, const std::string& revision,
                                        std::chrono::milliseconds time_limit) {
    auto git = run_workspace_diff(workspace_root, {"--name-only", "-z", revision}, time_limit);
    if (!git) return fail(git.error());
    ChangedPaths changed{git->exit_code, std::move(git->standard_error), {}};
    const std::string text = to_utf8_lossy(git->standard_output);
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        if (end > 0) changed.paths.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return changed;
}

}  // namespace vesk
