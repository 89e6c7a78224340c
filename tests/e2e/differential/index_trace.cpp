/*
 * Runs a seeded random trace against a daemon and checks that the index the daemon keeps up to
 * date equals one built from scratch. A git workspace gets random source files that define and
 * call a few shared names. Thirty random steps then edit, rename and delete files and folders,
 * switch branches, restart or kill the daemon, and run a second daemon, each change told to the
 * daemon by indexFile or removeFile or left untold. files_ models the checked-out tree and parked_
 * the other branch, so later steps know which files exist. After a final restart, the database
 * rows and the edge-dependent tool replies are compared with those of a daemon run on a copy of
 * the tree without .vesk. Every random draw comes from one generator seeded by the seed, so a seed
 * replays its trace.
 */
#include "index_trace.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "base/child_process.hpp"
#include "support/daemon_driver.hpp"
#include "support/index_rows.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_workspace.hpp"
#include "trace_sources.hpp"

namespace vesk::testing {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The names the files define and call: few, so that a name often has no definition, one, or
// several, and its callers change with them.
const std::vector<std::string> kNames = {"load_item",  "parse_row",  "render_page", "store_blob",
                                         "fetch_data", "check_rule", "emit_event",  "merge_sets"};
// folders() adds to these the folders of existing files, so steps can also pick folders created by
// renames.
const std::vector<std::string> kFolders = {"core", "util", "app", "app/sub"};
// Bulk files live here, outside files_; the impact queries in answers skip this folder.
constexpr const char* kBulkFolder = "0bulk";
// Log lines marking the start and end of a start-up pass, used to time racing steps.
constexpr const char* kPassStarted = "Starting initial workspace indexing...";
constexpr const char* kIndexBuilt = "TF-IDF index built";
// Default number of differing rows printed for each kind.
constexpr std::size_t kShownPerKind = 10;

// How many differing rows of each kind a report shows: all of them when VESK_INDEX_TRACE_ALL_ROWS
// is set (as the long run sets it), the first few otherwise.
std::size_t shown_per_kind() {
    // Setting the variable to any value lifts the limit.
    return std::getenv("VESK_INDEX_TRACE_ALL_ROWS") != nullptr ? std::numeric_limits<std::size_t>::max()
                                                                : kShownPerKind;
}

// The index database inside a workspace; .vesk is kept out of git and out of the clean copy.
fs::path index_path(const fs::path& root) { return root / ".vesk" / "index.db"; }

// The last 1500 characters, to keep reports on daemon failures short.
std::string tail_of(const std::string& text) { return text.size() <= 1500 ? text : text.substr(text.size() - 1500); }

// The text of a tools/call reply: the result's first content item, or the whole line.
std::string tool_text(const std::string& reply) {
    // Parsing without exceptions: a line that is not JSON is returned as it is.
    const Json line = Json::parse(reply, nullptr, false);
    if (line.is_discarded() || !line.contains("result")) return reply;
    const Json& result = line["result"];
    if (result.contains("content") && result["content"].is_array() && !result["content"].empty() &&
        result["content"][0].contains("text")) {
        return result["content"][0]["text"].get<std::string>();
    }
    // A result without content items is compared as its whole JSON text.
    return result.dump();
}

// get_dependencies lists nodes and their neighbours in the store's order, which follows ids: each
// symbol's section and the lines inside it are put in order.
std::string normalised_dependencies(const std::string& text) {
    // Section 0 gathers the lines before the first "## Symbol" header and stays first. For example
    // "x\n## Symbol b\nz\na\n## Symbol a\nq\n" becomes "x\n## Symbol a\nq\n## Symbol b\na\nz\n".
    std::vector<std::vector<std::string>> sections(1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.starts_with("## Symbol")) sections.emplace_back();
        // Blank lines are dropped, so differences in spacing do not count.
        if (!line.empty()) sections.back().push_back(line);
        start = end + 1;
    }
    // Each section's first line, its header, stays in front and the rest are sorted.
    for (auto& section : sections) std::sort(section.begin() + (section.empty() ? 0 : 1), section.end());
    // Sections are ordered by their header lines, ignoring the order of the store's ids.
    std::sort(sections.begin() + 1, sections.end());
    std::string normal;
    for (const auto& section : sections) {
        for (const auto& line : section) normal += line + "\n";
    }
    return normal;
}

// get_impact_graph echoes the start node's id, and the names within one file come in no defined order.
std::string normalised_impact(const std::string& text) {
    Json result = Json::parse(text, nullptr, false);
    if (result.is_discarded() || !result.is_object()) return text;
    // Ids differ between an incremental and a clean index even when the graphs match.
    result.erase("symbol_id");
    if (result.contains("affected_files") && result["affected_files"].is_object()) {
        for (auto& [path, names] : result["affected_files"].items()) {
            if (names.is_array()) std::sort(names.begin(), names.end());
        }
    }
    // nlohmann::json keeps object keys sorted, so the dump of equal results is the same text.
    return result.dump();
}

// One seeded trace; run may be called only once, since the workspace, model and counters are not
// reset.
class IndexTrace {
public:
    // The seed is kept for the report's replay line.
    explicit IndexTrace(unsigned seed) : seed_(seed), rng_(seed) {}

    TraceOutcome run(int steps) {
        set_up();
        for (int i = 0; i < steps; ++i) random_step();
        return compare_with_clean_index();
    }

private:
    // --- randomness and the record of what happened ---

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        // items must not be empty; random_step avoids steps that pick a path when the model is
        // empty.
        return items[static_cast<std::size_t>(uniform(0, static_cast<int>(items.size()) - 1))];
    }

    // Steps are numbered from 0 in the order they are noted.
    void note(const std::string& step) { trace_.push_back(std::to_string(trace_.size()) + " " + step); }
    void note_racing(const std::string& step) {
        // Each kind of racing step is listed once, however often it ran.
        if (std::find(racing_.begin(), racing_.end(), step) == racing_.end()) racing_.push_back(step);
    }
    void problem(const std::string& what) {
        // A problem is charged to the step noted last, so the matching note must come first.
        problems_.push_back("after step " + std::to_string(trace_.size() - 1) + ": " + what);
    }

    // --- the tree and its model ---

    std::vector<std::string> paths() const {
        // In map order, so a pick from it is the same for a given seed.
        std::vector<std::string> all;
        for (const auto& [path, file] : files_) all.push_back(path);
        return all;
    }

    std::vector<std::string> folders() const {
        std::set<std::string> found(kFolders.begin(), kFolders.end());
        for (const auto& [path, file] : files_) found.insert(fs::path(path).parent_path().string());
        return {found.begin(), found.end()};
    }

    std::string new_path(const std::string& folder, const std::string& extension) {
        // next_file_ only grows, so a new path never reuses an earlier name, not even one since
        // deleted.
        return folder + "/m" + std::to_string(next_file_++) + "." + extension;
    }
    // Each draw in a statement of its own: the order in which arguments are worked out is the
    // compiler's choice, and a seed must mean the same trace with every compiler.
    std::string new_path() {
        const std::string folder = pick(folders());
        return new_path(folder, pick(source_extensions()));
    }

    std::map<std::string, int> definition_counts() const {
        std::map<std::string, int> counts;
        for (const auto& [path, file] : files_) {
            for (const auto& definition : file.definitions) counts[definition.name]++;
        }
        return counts;
    }

    Definition random_definition(const std::string& name, const std::vector<Definition>& earlier) {
        // 40% of definitions are exported. Each of up to three calls names, 20% of the time, a
        // function defined earlier in the same file, and otherwise any shared name.
        Definition definition{name, chance(0.4), {}};
        const int calls = uniform(0, 3);
        for (int i = 0; i < calls; ++i) {
            definition.calls.push_back(!earlier.empty() && chance(0.2) ? pick(earlier).name : pick(kNames));
        }
        return definition;
    }

    SourceFile random_source() {
        SourceFile file;
        file.header_lines = static_cast<std::size_t>(uniform(0, 2));
        const int count = uniform(1, 3);
        for (int i = 0; i < count; ++i) {
            // 80% take a shared name, so names gain and lose definitions; the rest get an own_
            // name used nowhere else.
            const std::string name = chance(0.8) ? pick(kNames) : "own_" + std::to_string(next_own_++);
            file.definitions.push_back(random_definition(name, file.definitions));
        }
        return file;
    }

    void write_to_disk(const std::string& path, const SourceFile& file) {
        // The model is updated with the disk, so files_ always matches the tree.
        files_[path] = file;
        workspace_.write(path, render_source(path, file));
    }

    void write_bulk(std::size_t index) {
        const std::string stem = "bulk" + std::to_string(index);
        // Each rewrite shifts the function count by bulk_version_ % 7: with 3000 functions,
        // versions 0 to 6 give 3000 to 3006, so successive rewrites differ.
        workspace_.write(std::string(kBulkFolder) + "/" + stem + ".py",
                         render_bulk_source(stem, bulk_functions_ + bulk_version_++ % 7));
    }

    // About how long a start-up pass that parses `bulk` of the bulk files takes on one worker, in
    // milliseconds: the span in which the racing operations pick their moments.
    int pass_ms(std::size_t bulk) const { return 30 + static_cast<int>(bulk * bulk_functions_ / 20); }

    // --- git ---

    void git(const std::vector<std::string>& args) {
        // A fixed identity, no system or global config and the C locale make git behave alike on
        // every host.
        const std::vector<std::string> env = {
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "HOME=" + git_home_.str(),
            "XDG_CONFIG_HOME=" + git_home_.str() + "/.config",
            "GIT_CONFIG_NOSYSTEM=1",
            "GIT_CONFIG_GLOBAL=/dev/null",
            "GIT_AUTHOR_NAME=t",
            "GIT_AUTHOR_EMAIL=t@example.com",
            "GIT_COMMITTER_NAME=t",
            "GIT_COMMITTER_EMAIL=t@example.com",
            "LC_ALL=C",
        };
        auto run = run_child_process("git", args, workspace_.str(), env);
        // A git that cannot start is recorded as a problem of the current step, and the trace goes
        // on.
        if (!run) return problem("git " + args.front() + ": " + run.error().message());
        if (run->exit_code != 0) problem("git " + args.front() + " failed: " + run->standard_error);
    }

    void commit_all() {
        git({"add", "-A"});
        // --allow-empty lets the commit succeed when nothing changed since the last one.
        git({"commit", "-q", "--allow-empty", "-m", "step"});
    }

    // --- daemons ---

    DaemonOptions options() const {
        DaemonOptions options;
        // Without a value the variable is not set and the daemon picks its own worker count.
        if (workers_) options.env["VESK_WORKER_THREADS"] = *workers_;
        return options;
    }

    void start(bool wait_for_index) {
        daemon_ = std::make_unique<Daemon>(workspace_.str(), options());
        // Some steps start without waiting, so the next requests can meet a running pass.
        if (wait_for_index && !daemon_->wait_for_log(kIndexBuilt)) {
            problem("the daemon built no search index: " + tail_of(daemon_->stderr_text()));
        }
    }

    void stop() {
        if (!daemon_) return;
        const DaemonExit exit = daemon_->finish();
        // A non-zero exit is recorded as a problem but the trace goes on.
        if (exit.status != 0) {
            problem("the daemon ended with " + std::to_string(exit.status) + ": " + tail_of(exit.err));
        }
        daemon_.reset();
    }

    Daemon& serving() {
        // After a kill daemon_ is empty; the next request starts a new daemon and waits for its
        // index.
        if (!daemon_) start(true);
        return *daemon_;
    }

    std::string request_line(const std::string& method, const Json& params) {
        // Ids count up from 100 across every daemon of the trace; params is left out when null.
        Json line = {{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", method}};
        if (!params.is_null()) line["params"] = params;
        return line.dump();
    }

    std::string request(Daemon& daemon, const std::string& method, const Json& params = nullptr) {
        daemon.send(request_line(method, params));
        // Waits up to 120 s for the reply.
        return daemon.read_line(120s);
    }

    void expect_reply(const std::string& reply, const std::string& fragment, const std::string& what) {
        if (reply.find(fragment) == std::string::npos) problem(what + " replied: " + reply);
    }

    void tell_indexed(Daemon& daemon, const std::string& path) {
        // indexFile gets an absolute path, removeFile the relative one.
        expect_reply(request(daemon, "indexFile", {{"path", workspace_.str() + "/" + path}}), R"("status":"ok")",
                     "indexFile " + path);
    }
    void tell_indexed(const std::string& path) { tell_indexed(serving(), path); }
    void tell_removed(const std::string& path) {
        expect_reply(request(serving(), "removeFile", {{"path", path}}), R"("status":"ok")", "removeFile " + path);
    }

    // --- the operations ---

    void set_up() {
        const int workers = uniform(0, 2);
        // 0 leaves workers_ unset, so the daemon's default is used; otherwise 1 or 2 workers.
        if (workers > 0) workers_ = std::to_string(workers);
        // 60% of traces get one to three bulk files, which make the start-up pass long enough to
        // race.
        const int bulk_files = chance(0.6) ? uniform(1, 3) : 0;
        bulk_functions_ = static_cast<std::size_t>(uniform(2000, 5000));
        note("set up: VESK_WORKER_THREADS=" + workers_.value_or("default") + ", " + std::to_string(bulk_files) +
             " bulk files of " + std::to_string(bulk_functions_) + " functions");
        // The branch is named main so its name matches branch_.
        git({"init", "-q", "-b", "main"});
        // With .vesk excluded, "add -A" never commits the index database, so checkouts never swap
        // it.
        workspace_.write(".git/info/exclude", ".vesk/\n");
        for (int i = 0; i < bulk_files; ++i) write_bulk(static_cast<std::size_t>(i));
        bulk_files_ = static_cast<std::size_t>(bulk_files);
        const int count = uniform(5, 10);
        for (int i = 0; i < count; ++i) write_to_disk(new_path(), random_source());
        commit_all();
        // The other branch holds other contents of most files, one file more and one fewer.
        git({"checkout", "-q", "-b", "other"});
        // files_ becomes the other branch's model below, so main's model is kept here.
        auto main_files = files_;
        for (const auto& path : paths()) {
            if (chance(0.7)) write_to_disk(path, random_source());
        }
        write_to_disk(new_path(), random_source());
        // Picked after the new file was added, so the dropped file may be the new one.
        const std::string dropped = pick(paths());
        fs::remove(workspace_.path() / dropped);
        files_.erase(dropped);
        commit_all();
        git({"checkout", "-q", "main"});
        // The tree is back on main: main's model is current and the other branch's is parked.
        parked_ = std::move(files_);
        files_ = std::move(main_files);
        for (const auto& [path, file] : files_) note("  " + path + " " + describe_source(file));
        // 20% of traces begin before the start-up pass has finished.
        start(chance(0.8));
    }

    void write_new() {
        const std::string path = new_path();
        const SourceFile file = random_source();
        const bool tell = chance(0.5);
        note("write " + path + " " + describe_source(file) + (tell ? " + indexFile" : ""));
        write_to_disk(path, file);
        if (tell) tell_indexed(path);
    }

    void edit() {
        const std::string path = pick(paths());
        const SourceFile file = random_source();
        const bool tell = chance(0.5);
        note("edit " + path + " " + describe_source(file) + (tell ? " + indexFile" : ""));
        write_to_disk(path, file);
        if (tell) tell_indexed(path);
    }

    void erase() {
        const std::string path = pick(paths());
        const bool tell = chance(0.5);
        note("delete " + path + (tell ? " + removeFile" : ""));
        fs::remove(workspace_.path() / path);
        files_.erase(path);
        if (tell) tell_removed(path);
    }

    void rename() {
        const std::string from = pick(paths());
        // Keeps the extension without its dot; the new name is fresh and the folder is picked at
        // random.
        const std::string to = new_path(pick(folders()), fs::path(from).extension().string().substr(1));
        const bool tell = chance(0.5);
        note("rename " + from + " -> " + to + (tell ? " + indexFile + removeFile" : ""));
        // The target folder may not exist yet on disk.
        fs::create_directories((workspace_.path() / to).parent_path());
        fs::rename(workspace_.path() / from, workspace_.path() / to);
        files_[to] = files_[from];
        files_.erase(from);
        if (tell) {
            tell_indexed(to);
            tell_removed(from);
        }
    }

    // Moves the files below `folder` (a folder of the tree) as the file system moves them.
    std::vector<std::pair<std::string, std::string>> move_model(const std::string& folder, const std::string& to) {
        std::vector<std::pair<std::string, std::string>> moved;
        for (const auto& path : paths()) {
            // The "/" keeps "app" from matching a folder such as "apple", while subfolders like
            // "app/sub" match.
            if (!path.starts_with(folder + "/")) continue;
            // An empty to means the folder is deleted. For example folder "app", path
            // "app/sub/m3.js" and to "moved0" give "moved0/sub/m3.js".
            const std::string target = to.empty() ? "" : to + path.substr(folder.size());
            if (!target.empty()) files_[target] = files_[path];
            files_.erase(path);
            moved.emplace_back(path, target);
        }
        return moved;
    }

    std::string folder_of_some_file() { return fs::path(pick(paths())).parent_path().string(); }

    void rename_folder() {
        // The folder of an existing file, so it exists on disk.
        const std::string folder = folder_of_some_file();
        const std::string to = "moved" + std::to_string(next_folder_++);
        const bool tell = chance(0.5);
        note("rename folder " + folder + " -> " + to + (tell ? " + indexFile/removeFile of each file" : ""));
        fs::rename(workspace_.path() / folder, workspace_.path() / to);
        for (const auto& [from, target] : move_model(folder, to)) {
            if (!tell) continue;
            tell_indexed(target);
            tell_removed(from);
        }
    }

    void erase_folder() {
        const std::string folder = folder_of_some_file();
        const bool tell = chance(0.5);
        note("delete folder " + folder + (tell ? " + removeFile of each file" : ""));
        fs::remove_all(workspace_.path() / folder);
        for (const auto& [from, target] : move_model(folder, "")) {
            if (tell) tell_removed(from);
        }
    }

    void switch_branch() {
        // Committing first carries the current tree into its branch and leaves the work tree clean
        // for the checkout.
        commit_all();
        git({"checkout", "-q", other_branch_});
        // parked_ holds the other branch's last commit, which is now on disk.
        std::swap(files_, parked_);
        std::swap(branch_, other_branch_);
    }

    void checkout() {
        note("commit everything and git checkout " + other_branch_);
        switch_branch();
    }

    void index_some_file() {
        const std::string path = pick(paths());
        note("indexFile " + path);
        tell_indexed(path);
    }

    void remove_some_file() {
        const std::string path = pick(paths());
        note("removeFile " + path + " (the file stays)");
        tell_removed(path);
    }

    void restart() {
        const bool wait = chance(0.7);
        note(wait ? "restart" : "restart, not waiting for the start-up pass");
        stop();
        start(wait);
    }

    void force_reindex() {
        note("forceReindex");
        expect_reply(request(serving(), "forceReindex"), R"("indexed_files")", "forceReindex");
    }

    // A branch switched and switched back while a cold start-up pass runs: each file ends as it
    // was, whatever the pass read on the way.
    void cold_start_with_checkouts() {
        // The first checkout lands anywhere within the estimated pass; the one back follows 20 ms
        // or more later.
        const int delay = uniform(0, pass_ms(bulk_files_));
        const int back_after = uniform(20, 20 + pass_ms(bulk_files_));
        note("cold start; " + std::to_string(delay) + " ms into the pass git checkout " + other_branch_ + ", " +
             std::to_string(back_after) + " ms later git checkout " + branch_);
        note_racing("checkouts during a cold pass");
        // Commit so the checkouts work on a clean tree, then delete the database and its WAL and
        // SHM files so the pass is a cold one.
        stop();
        commit_all();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(index_path(workspace_.path()).string() + suffix);
        start(false);
        if (!daemon_->wait_for_log(kPassStarted)) problem("no start-up pass: " + tail_of(daemon_->stderr_text()));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        git({"checkout", "-q", other_branch_});
        std::this_thread::sleep_for(std::chrono::milliseconds(back_after));
        // Back on branch_, the tree again matches files_, so the model needs no change.
        git({"checkout", "-q", branch_});
        if (!daemon_->wait_for_log(kIndexBuilt)) problem("no search index: " + tail_of(daemon_->stderr_text()));
    }

    void kill_during_pass() {
        const int delay = uniform(0, pass_ms(bulk_files_));
        note("restart and kill -9 " + std::to_string(delay) + " ms after the start");
        note_racing("kill -9 during a start-up pass");
        stop();
        start(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // The daemon is killed outright; the next step that needs one starts a new one.
        daemon_->kill_now();
        daemon_.reset();
    }

    // The files that define `name`, one per definition.
    std::vector<std::string> files_defining(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& [path, file] : files_) {
            for (const auto& definition : file.definitions) {
                // A file defining the name twice is listed twice.
                if (definition.name == name) found.push_back(path);
            }
        }
        return found;
    }

    // A name with two definitions and many callers, all of them indexed; then the file of one of
    // the definitions goes, and the daemon is killed while the removal re-targets the callers.
    void kill_during_remove() {
        const auto counts = definition_counts();
        std::vector<std::string> doubled;
        for (const auto& [name, count] : counts) {
            if (count == 2) doubled.push_back(name);
        }
        // Falls back to any shared name when none has exactly two definitions.
        const std::string name = doubled.empty() ? pick(kNames) : pick(doubled);
        const std::size_t callers = static_cast<std::size_t>(uniform(10, 80));
        // Each re-targeted caller commits on its own, so the removal of a name with many callers
        // lasts a while: the kill lands anywhere in its first few hundred milliseconds.
        const int delay = uniform(0, 300000);
        note("kill during removeFile of a definition of " + name + " with " + std::to_string(callers) +
             " callers more:");
        note_racing("kill -9 during removeFile");
        Daemon& daemon = serving();
        // Files with a single definition of the name are added and indexed until it has at least
        // two.
        while (files_defining(name).size() < 2) {
            const std::string path = new_path();
            const SourceFile file{0, {random_definition(name, {})}};
            note("  write " + path + " " + describe_source(file) + " + indexFile");
            write_to_disk(path, file);
            tell_indexed(daemon, path);
        }
        if (callers > 0) {
            SourceFile calling;
            for (std::size_t i = 0; i < callers; ++i) {
                // Fresh, unexported names, each calling only the chosen name.
                calling.definitions.push_back({"own_" + std::to_string(next_own_++), false, {name}});
            }
            const std::string path = new_path(pick(folders()), "py");
            note("  write " + path + " with " + std::to_string(callers) + " functions calling " + name +
                 " + indexFile");
            write_to_disk(path, calling);
            tell_indexed(daemon, path);
        }
        // The callers of a name with one exported definition are linked to it; removing that one
        // re-targets every one of them.
        std::vector<std::string> exporting;
        for (const auto& defining : files_defining(name)) {
            for (const auto& definition : files_.at(defining).definitions) {
                if (definition.name == name && definition.exported) exporting.push_back(defining);
            }
        }
        // 80% of the time, when one exists, a file with an exported definition is removed, so
        // every caller is re-targeted.
        const std::string path = !exporting.empty() && chance(0.8) ? pick(exporting) : pick(files_defining(name));
        note("  delete " + path + " " + describe_source(files_.at(path)) + ", removeFile, kill -9 " +
             std::to_string(delay) + " us after sending");
        // The model and the disk lose the file before the request, so they hold whether or not the
        // daemon finishes the removal.
        fs::remove(workspace_.path() / path);
        files_.erase(path);
        // Sent without waiting for the reply, so the kill can interrupt the removal.
        daemon.send(request_line("removeFile", {{"path", path}}));
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        daemon.kill_now();
        daemon_.reset();
    }

    // While a second daemon's start-up pass runs, a new file gives a name its first or second
    // definition, and the first daemon is told of it.
    void second_daemon() {
        // The first daemon is running, with its index built, before the second starts.
        Daemon& first = serving();
        const auto counts = definition_counts();
        std::vector<std::string> rare;
        for (const auto& name : kNames) {
            // Names with no definition or one, so the new file gives the first or the second.
            if (!counts.contains(name) || counts.at(name) == 1) rare.push_back(name);
        }
        const std::string name = rare.empty() ? pick(kNames) : pick(rare);
        const std::string path = new_path();
        const SourceFile file{0, {random_definition(name, {})}};
        // These edits are told to no daemon; only the second daemon's pass sees them.
        const int edits = uniform(0, 3);
        const bool bulk = bulk_files_ > 0 && chance(0.7);
        const int delay = uniform(0, pass_ms(bulk ? 1 : 0));
        note("second daemon after " + std::to_string(edits) + " untold edits" +
             (bulk ? " and a bulk file changed" : "") +
             "; " + std::to_string(delay) + " ms into its pass write " + path + " " + describe_source(file) +
             " + indexFile to the first");
        note_racing("indexFile to one daemon during another's pass");
        for (int i = 0; i < edits && !files_.empty(); ++i) {
            const std::string edited = pick(paths());
            write_to_disk(edited, random_source());
        }
        // A changed bulk file must be parsed again, which lengthens the second pass.
        if (bulk) write_bulk(static_cast<std::size_t>(uniform(0, static_cast<int>(bulk_files_) - 1)));
        // Same workspace and options as the first, so both use the same index database path.
        Daemon second(workspace_.str(), options());
        if (!second.wait_for_log(kPassStarted)) problem("no second pass: " + tail_of(second.stderr_text()));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        write_to_disk(path, file);
        tell_indexed(first, path);
        if (!second.wait_for_log(kIndexBuilt)) problem("no second search index: " + tail_of(second.stderr_text()));
        // Only the second daemon ends here; the first keeps serving.
        const DaemonExit exit = second.finish();
        if (exit.status != 0) problem("the second daemon ended with " + std::to_string(exit.status));
    }

    void random_step() {
        enum Op { New, Edit, Erase, Rename, RenameFolder, EraseFolder, Checkout, IndexSome, RemoveSome, Restart,
                  ForceReindex, ColdCheckouts, KillPass, KillRemove, SecondDaemon };
        // Weights in the order of Op, summing to 96: a new file, for instance, is chosen 14 times
        // in 96.
        static const std::vector<double> weights = {14, 14, 7, 7, 3, 2, 4, 8, 4, 7, 3, 5, 4, 8, 6};
        std::discrete_distribution<int> choose(weights.begin(), weights.end());
        const Op op = static_cast<Op>(choose(rng_));
        // With an empty model, steps that pick a path or need a file become write_new; the op draw
        // still took place.
        if (files_.empty() && op != Checkout && op != Restart && op != ForceReindex && op != ColdCheckouts &&
            op != KillPass) {
            return write_new();
        }
        switch (op) {
            case New: return write_new();
            case Edit: return edit();
            case Erase: return erase();
            case Rename: return rename();
            case RenameFolder: return rename_folder();
            case EraseFolder: return erase_folder();
            case Checkout: return checkout();
            case IndexSome: return index_some_file();
            case RemoveSome: return remove_some_file();
            case Restart: return restart();
            case ForceReindex: return force_reindex();
            case ColdCheckouts: return cold_start_with_checkouts();
            case KillPass: return kill_during_pass();
            case KillRemove: return kill_during_remove();
            case SecondDaemon: return second_daemon();
        }
    }

    // --- the comparison ---

    // The replies that depend on the edges, by a label that holds no id.
    std::map<std::string, std::string> answers(Daemon& daemon, const fs::path& root) {
        std::map<std::string, std::string> replies;
        const auto call = [&](const std::string& tool, const Json& arguments) {
            return tool_text(request(daemon, "tools/call", {{"name", tool}, {"arguments", arguments}}));
        };
        // Both directions for each of the 8 names: 16 dependency replies.
        for (const auto& name : kNames) {
            for (const char* direction : {"in", "out"}) {
                replies["get_dependencies " + name + " " + direction] =
                    normalised_dependencies(call("get_dependencies", {{"name", name}, {"direction", direction}}));
            }
        }
        const SqliteReader db(index_path(root));
        // One row per node outside the bulk folder, such as "42 core/m3.js:load_item:7".
        for (const auto& row : db.column("SELECT n.id || ' ' || f.path || ':' || n.name || ':' || n.line FROM nodes n "
                                         "JOIN files f ON f.id = n.file_id WHERE f.path NOT LIKE '0bulk/%'")) {
            const auto blank = row.find(' ');
            // The name lies between the first ':' after the id and the next one; for the row
            // above, "load_item".
            const std::string name = row.substr(row.find(':', blank) + 1);
            const Json arguments = {{"symbol_id", std::stoll(row.substr(0, blank))},
                                    {"symbol_name", name.substr(0, name.find(':'))}};
            // The label leaves out the id, so the same node gets the same label in both indexes.
            replies["get_impact_graph " + row.substr(blank + 1)] =
                normalised_impact(call("get_impact_graph", arguments));
        }
        return replies;
    }

    std::vector<std::string> reply_differences(const std::map<std::string, std::string>& incremental,
                                               const std::map<std::string, std::string>& clean) {
        std::vector<std::string> differences;
        for (const auto& [label, reply] : incremental) {
            const auto other = clean.find(label);
            // A label missing from the clean replies is skipped; row_differences shows the node
            // that differs.
            if (other == clean.end() || other->second == reply) continue;
            differences.push_back("reply " + label + "\n    incremental: " + reply + "\n    clean:       " +
                                  other->second);
        }
        return differences;
    }

    TraceOutcome compare_with_clean_index() {
        note("final: restart, wait for the pass, stop");
        stop();
        // The final restart lets the start-up pass catch up with untold changes before the index
        // is read.
        start(true);
        const auto incremental_replies = answers(*daemon_, workspace_.path());
        stop();
        // Read after stopping, when the daemon no longer writes the database.
        const auto incremental_rows = index_rows(index_path(workspace_.path()));

        TempWorkspace fresh;
        // Everything but .vesk is copied, .git included, so the clean daemon indexes the same tree
        // from scratch.
        for (const auto& entry : fs::directory_iterator(workspace_.path())) {
            if (entry.path().filename() != ".vesk") {
                fs::copy(entry.path(), fresh.path() / entry.path().filename(), fs::copy_options::recursive);
            }
        }
        Daemon clean(fresh.str(), options());
        if (!clean.wait_for_log(kIndexBuilt)) {
            problem("the clean daemon built no index: " + tail_of(clean.stderr_text()));
        }
        const auto clean_replies = answers(clean, fresh.path());
        if (const DaemonExit exit = clean.finish(); exit.status != 0) {
            problem("the clean daemon failed: " + tail_of(exit.err));
        }
        const auto clean_rows = index_rows(index_path(fresh.path()));

        // The differing rows by kind ("edge", "file", ...), the first few of each shown.
        std::map<std::string, std::vector<std::string>> differences;
        for (const auto& row : row_differences(incremental_rows, clean_rows)) {
            // A row begins with "- " or "+ " and then its kind: "- edge ..." is filed under
            // "edge".
            differences[row.substr(2, row.find(' ', 2) - 2)].push_back(row);
        }
        const auto replies = reply_differences(incremental_replies, clean_replies);
        TraceOutcome outcome;
        for (const auto& [kind, rows] : differences) outcome.kinds.push_back(kind);
        if (!replies.empty()) outcome.kinds.push_back("reply");
        if (!problems_.empty()) outcome.kinds.push_back("step");
        // With no difference and no problem, the outcome has no kinds and an empty report.
        if (outcome.kinds.empty()) return outcome;
        outcome.racing_steps = racing_;
        std::string& report = outcome.report;
        // The report begins with the seed and a command to replay this trace alone.
        report = "seed " + std::to_string(seed_) + " (replay: scripts/fuzz-index " + std::to_string(seed_) +
                 " 1)\ntrace:\n";
        for (const auto& step : trace_) report += "  " + step + "\n";
        for (const auto& what : problems_) report += "problem " + what + "\n";
        for (const auto& [kind, rows] : differences) {
            report += std::to_string(rows.size()) + " " + kind + " rows differ (- incremental only, + clean only):\n";
            for (std::size_t i = 0; i < rows.size() && i < shown_per_kind(); ++i) report += "  " + rows[i] + "\n";
        }
        if (!replies.empty()) report += std::to_string(replies.size()) + " replies differ:\n";
        // At most six differing replies are printed.
        for (std::size_t i = 0; i < replies.size() && i < 6; ++i) report += replies[i] + "\n";
        return outcome;
    }

    unsigned seed_;
    std::mt19937 rng_;
    TempWorkspace git_home_;
    TempWorkspace workspace_;
    // Written only through write_to_disk, erase, the move and removal steps and branch swaps, so
    // it tracks the disk.
    std::map<std::string, SourceFile> files_;   // the checked-out branch as the tree holds it
    std::map<std::string, SourceFile> parked_;  // the other branch as last committed
    std::string branch_ = "main";
    std::string other_branch_ = "other";
    std::size_t bulk_files_ = 0;
    std::size_t bulk_functions_ = 0;
    // Counts bulk rewrites; its value mod 7 varies the bulk function count.
    std::size_t bulk_version_ = 0;
    std::optional<std::string> workers_;
    // Empty after a kill or stop; serving() starts a new daemon when needed.
    std::unique_ptr<Daemon> daemon_;
    std::vector<std::string> trace_;
    std::vector<std::string> racing_;
    std::vector<std::string> problems_;
    int next_file_ = 0;
    int next_own_ = 0;
    int next_folder_ = 0;
    int next_id_ = 100;
};

}  // namespace

// Each seed runs 30 random steps after its set-up.
TraceOutcome run_index_trace(unsigned seed) {
    constexpr int kSteps = 30;
    return IndexTrace(seed).run(kSteps);
}

}  // namespace vesk::testing
