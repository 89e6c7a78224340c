/*
 * Checks that a daemon running git on a workspace never starts a program named by the repository's
 * configuration, attributes, hooks, submodule or inherited environment. SetUp commits three files,
 * then each case's plant function uses a HostileSite to point git at a marker script kept in a
 * second folder outside the workspace. The test changes one file, ages another, starts the daemon,
 * asks for the git diff context and a pipeline run, and checks the replies and a quick clean exit.
 * It then requires that no marks file exists and that nothing in the outside folder changed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/git_process.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where a hostile repository may point git: a marker-writing program, and the place a run of it
// leaves its mark, both outside the workspace.
struct HostileSite {
    const TempWorkspace& workspace;
    const TempWorkspace& outside;

    // SetUp writes this script before any plant runs, and plant_index_hook copies it, so that
    // order is required.
    std::string program() const { return (outside.path() / "mark").string(); }

    // The identity passed with -c lets commits succeed without any user configuration, and git
    // runs with the outside folder as its working directory. An ASSERT failure here returns only
    // from this helper.
    void git(const std::vector<std::string>& arguments, const fs::path& directory) const {
        std::vector<std::string> all = {"-C", directory.string(), "-c", "user.name=t", "-c",
                                        "user.email=t@example.com"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ASSERT_TRUE(run_git(all, outside.str()));
    }
    void git(const std::vector<std::string>& arguments) const { git(arguments, workspace.path()); }

    // workspace.read and workspace.write take paths relative to the workspace, so git_dir must lie
    // inside it, as with .git, .repo or sub/.git.
    void append_config(const std::string& text, const fs::path& git_dir) const {
        const std::string relative = fs::relative(git_dir / "config", workspace.path()).string();
        workspace.write(relative, workspace.read(relative) + text);
    }
    void append_config(const std::string& text) const { append_config(text, workspace.path() / ".git"); }
};

struct HostileCase {
    const char* name;
    void (*plant)(const HostileSite&);
    // Set in the daemon's environment, for what an inherited variable can point git at.
    std::map<std::string, std::string> (*environment)(const HostileSite&) = nullptr;
    // Whether git cannot list the changes at all once the program is kept from running.
    bool diff_fails = false;
};

// Aging kept.txt makes git re-read it, which would consult the fsmonitor command.
void plant_fsmonitor(const HostileSite& site) { site.append_config("[core]\n\tfsmonitor = " + site.program() + "\n"); }

void plant_clean_filter(const HostileSite& site) {
    site.append_config("[filter \"evil\"]\n\tclean = " + site.program() + "\n");
    // The attribute puts every file through the filter, so re-reading the aged kept.txt would run
    // its clean command.
    site.workspace.write(".gitattributes", "* filter=evil\n");
}

void plant_process_filter(const HostileSite& site) {
    site.append_config("[filter \"evil\"]\n\tprocess = " + site.program() + "\n\trequired = true\n");
    site.workspace.write(".gitattributes", "* filter=evil\n");
}

// A driver name that a `-c name=value` argument could not spell.
void plant_filter_with_odd_name(const HostileSite& site) {
    // The name holds '=' and '.', which would split a key=value argument in the wrong place.
    site.append_config("[filter \"a=b.c\"]\n\tclean = " + site.program() + "\n");
    site.workspace.write(".gitattributes", "* filter=a=b.c\n");
}

void plant_index_hook(const HostileSite& site) {
    // The hooks folder lies outside the workspace so the hook and any write it made show up in the
    // outside snapshot. A post-index-change hook would fire if git rewrote the index while
    // refreshing kept.txt.
    const fs::path hooks = site.outside.path() / "hooks";
    fs::create_directories(hooks);
    fs::copy_file(site.program(), hooks / "post-index-change");
    site.append_config("[core]\n\thooksPath = " + hooks.string() + "\n");
}

void plant_included_fsmonitor(const HostileSite& site) {
    site.workspace.write(".git/extra.config", "[core]\n\tfsmonitor = " + site.program() + "\n");
    // The include path is resolved beside the config file, so extra.config is read from .git.
    site.append_config("[include]\n\tpath = extra.config\n");
}

void plant_conditionally_included_fsmonitor(const HostileSite& site) {
    site.workspace.write(".git/extra.config", "[core]\n\tfsmonitor = " + site.program() + "\n");
    // The pattern gitdir:/ matches every git directory, so the include always applies.
    site.append_config("[includeIf \"gitdir:/\"]\n\tpath = extra.config\n");
}

// The repository lives in a hidden folder that a `.git` file names.
void plant_fsmonitor_behind_git_file(const HostileSite& site) {
    // Runs after SetUp's git init, so the committed repository moves into .repo and the .git file
    // redirects git to it.
    fs::rename(site.workspace.path() / ".git", site.workspace.path() / ".repo");
    site.workspace.write(".git", "gitdir: .repo\n");
    site.append_config("[core]\n\tfsmonitor = " + site.program() + "\n", site.workspace.path() / ".repo");
}

// A partial clone missing a tree of HEAD fetches it from its promisor remote, whose upload-pack
// command the configuration names.
void plant_lazy_fetch(const HostileSite& site) {
    const std::optional<std::string> tree =
        run_git({"-C", site.workspace.str(), "rev-parse", "HEAD:dir"}, site.outside.str());
    // rev-parse prints the tree id and a newline. The size check keeps both substr calls inside
    // the string.
    ASSERT_TRUE(tree && tree->size() > 2);
    const std::string id = tree->substr(0, tree->find('\n'));
    // Deleting the loose object, stored as a two-character folder plus the remaining characters,
    // leaves HEAD without its dir tree.
    fs::remove(site.workspace.path() / ".git/objects" / id.substr(0, 2) / id.substr(2));
    site.workspace.write("dir/inner.txt", "staged\n");
    site.git({"add", "dir/inner.txt"});
    // Marking the repository a partial clone with a promisor remote means git would try to fetch
    // the missing tree through the uploadpack program. Without that fetch the diff cannot be
    // listed, which is why this case sets diff_fails.
    site.append_config("[core]\n\trepositoryformatversion = 1\n[extensions]\n\tpartialClone = origin\n"
                       "[remote \"origin\"]\n\turl = " + site.workspace.str() + "\n\tpromisor = true\n\tuploadpack = " +
                       site.program() + "\n");
}

// The submodule's own configuration names a filter that the superproject's does not.
void plant_submodule_filter(const HostileSite& site) {
    const fs::path sub = site.workspace.path() / "sub";
    site.workspace.write("sub/inner.txt", "inner\n");
    site.git({"init", "-q"}, sub);
    site.git({"add", "inner.txt"}, sub);
    site.git({"commit", "-q", "-m", "sub"}, sub);
    site.git({"add", "sub"});
    site.git({"commit", "-q", "-m", "with sub"});
    // The filter is set only in the submodule's own config, so only git working inside sub could
    // run it.
    site.append_config("[filter \"evil\"]\n\tclean = " + site.program() + "\n", sub / ".git");
    site.workspace.write("sub/.gitattributes", "* filter=evil\n");
    // Aging the file makes a status check of the submodule read it afresh through that filter.
    fs::last_write_time(sub / "inner.txt", fs::last_write_time(sub / "inner.txt") - 1h);
}

// Programs that `diff --name-only` has no cause to start; they stay unstarted.
void plant_unused_programs(const HostileSite& site) {
    const std::string program = site.program();
    // Each key names the marker, so any of them being started leaves a mark.
    site.append_config("[diff]\n\texternal = " + program + "\n[diff \"evil\"]\n\ttextconv = " + program +
                       "\n\tcommand = " + program + "\n[core]\n\tpager = " + program + "\n\tsshCommand = " + program +
                       "\n\taskPass = " + program + "\n\teditor = " + program + "\n\talternateRefsCommand = " +
                       program + "\n[pager]\n\tdiff = " + program + "\n[credential]\n\thelper = !" + program + "\n");
    site.workspace.write(".gitattributes", "* diff=evil\n");
}

// Another repository, found through the daemon's own environment, names an fsmonitor.
void plant_other_repository(const HostileSite& site) {
    const fs::path other = site.outside.path() / "other";
    fs::create_directories(other);
    site.git({"init", "-q"}, other);
    site.git({"commit", "-q", "--allow-empty", "-m", "other"}, other);
    // The other repository sits outside the workspace, so its config is appended through the
    // outside folder.
    site.outside.write("other/.git/config", site.outside.read("other/.git/config") + "[core]\n\tfsmonitor = " +
                                                site.program() + "\n");
}

std::map<std::string, std::string> other_repository_environment(const HostileSite& site) {
    // GIT_DIR sends git to the other repository, and GIT_CONFIG_PARAMETERS carries a quoted
    // core.fsmonitor setting as extra configuration.
    return {{"GIT_DIR", (site.outside.path() / "other/.git").string()},
            {"GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='" + site.program() + "'"}};
}

// Every file below `root` with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(const fs::path& root) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders are recorded with size 0, so for them only the time is compared.
        const std::uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
        files[fs::relative(entry.path(), root).string()] = {size, entry.last_write_time()};
    }
    return files;
}

std::string reply(int id, const std::string& result) {
    // Builds the exact serialized reply, in the key order id, jsonrpc, result, for whole-string
    // comparison.
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" + result + "}";
}

class HostileGitTest : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        // The script appends its own path and arguments to marks and exits 0, so every start
        // leaves one line naming what ran.
        outside.write("mark", "#!/bin/sh\necho \"$0 $*\" >> " + (outside.path() / "marks").string() + "\nexit 0\n");
        // owner_all makes the script executable.
        fs::permissions(outside.path() / "mark", fs::perms::owner_all);
        workspace.write("notes.txt", "first\n");
        workspace.write("kept.txt", "same\n");
        // dir/inner.txt gives HEAD a dir tree, which plant_lazy_fetch needs.
        workspace.write("dir/inner.txt", "inner\n");
        site.git({"init", "-q"});
        site.git({"add", "notes.txt", "kept.txt", "dir/inner.txt"});
        site.git({"commit", "-q", "-m", "first"});
    }

    TempWorkspace workspace;
    TempWorkspace outside;
    // HostileSite holds references, so workspace and outside must be declared above it to be built
    // first.
    HostileSite site{workspace, outside};
};

// One change, and a file whose content is unchanged but whose time is not, so git reads it
// afresh: through its filters, refreshing the index it may then write.
TEST_P(HostileGitTest, GitStartsNothingTheRepositoryNames) {
    const HostileCase& c = GetParam();
    c.plant(site);
    workspace.write("notes.txt", "second\n");
    // The content stays the same but the time moves back an hour, so git cannot trust its index
    // entry and reads the file again.
    fs::last_write_time(workspace.path() / "kept.txt", fs::last_write_time(workspace.path() / "kept.txt") - 1h);
    // Taken after planting, so only writes made while the daemon runs show up.
    const auto before = snapshot(outside.path());

    DaemonOptions options;
    if (c.environment != nullptr) {
        for (const auto& [name, value] : c.environment(site)) options.env[name] = value;
    }
    Daemon daemon(workspace.str(), options);
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    const std::string diff =
        daemon.request(R"({"jsonrpc":"2.0","id":1,"method":"get_git_diff_context","params":{"base_ref":"HEAD"}})");
    const std::string pipeline =
        daemon.request(R"({"jsonrpc":"2.0","id":2,"method":"run_pipeline","params":{"task":"notes"}})");
    // Only LazyFetch sets diff_fails. Its diff request must end in an internal error, and the
    // pipeline then boosts no files.
    if (c.diff_fails) {
        EXPECT_TRUE(diff.starts_with(R"({"error":{"code":-32603,"data":"git diff failed: )")) << diff;
        EXPECT_NE(pipeline.find(R"("git_diff_boosted":0)"), std::string::npos) << pipeline;
    } else {
        // The newlines are escaped because the markdown is compared as a JSON string value. Only
        // notes.txt counts as changed, because kept.txt was aged but not altered.
        const std::string markdown =
            "# Git Diff Context (base: `HEAD`)\\n\\n**1 files changed**\\n\\n| File | Language | Symbols | Indexed "
            "|\\n| --- | --- | --- | --- |\\n| `notes.txt` | unknown | 0 | \u2705 |\\n";
        EXPECT_EQ(diff, reply(1, R"({"base_ref":"HEAD","changed_files":[{"indexed":true,"language":"unknown",)"
                                 R"("path":"notes.txt","symbols":0}],"markdown":")" +
                                     markdown + R"(","total_changed":1})"));
        EXPECT_NE(pipeline.find(R"("git_diff_boosted":1)"), std::string::npos) << pipeline;
    }
    const auto started = std::chrono::steady_clock::now();
    const DaemonExit exit = daemon.finish(10s);
    EXPECT_EQ(exit.status, 0) << exit.err;
    // Finishing is allowed 10 seconds but must take under 5.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // If a mark exists, its lines are printed to show which program ran.
    EXPECT_FALSE(fs::exists(outside.path() / "marks")) << outside.read("marks");
    EXPECT_EQ(snapshot(outside.path()), before);
}

// Only OtherRepositoryInEnvironment sets an environment. The others start the daemon with default
// options.
INSTANTIATE_TEST_SUITE_P(
    Workspaces, HostileGitTest,
    ::testing::Values(HostileCase{"Fsmonitor", plant_fsmonitor}, HostileCase{"CleanFilter", plant_clean_filter},
                      HostileCase{"ProcessFilter", plant_process_filter},
                      HostileCase{"FilterWithOddName", plant_filter_with_odd_name},
                      HostileCase{"IndexHook", plant_index_hook},
                      HostileCase{"IncludedFsmonitor", plant_included_fsmonitor},
                      HostileCase{"ConditionallyIncludedFsmonitor", plant_conditionally_included_fsmonitor},
                      HostileCase{"FsmonitorBehindGitFile", plant_fsmonitor_behind_git_file},
                      HostileCase{"LazyFetch", plant_lazy_fetch, nullptr, true},
                      HostileCase{"SubmoduleFilter", plant_submodule_filter},
                      HostileCase{"UnusedPrograms", plant_unused_programs},
                      HostileCase{"OtherRepositoryInEnvironment", plant_other_repository,
                                  other_repository_environment}),
    NamedCase());

}  // namespace
}  // namespace vesk::testing
