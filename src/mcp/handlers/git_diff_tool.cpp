/*
 * Answers the git diff tool: it checks the requested base revision, asks git for the paths changed
 * against it in the workspace, pairs each path with its index row and node count, and returns a
 * Markdown table together with the same data as JSON. Control runs through the helpers in that
 * order, and each failure returns at once, so a failed call is never accounted.
 */
#include "mcp/handlers/git_diff_tool.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/git_command.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "graph/file_queries.hpp"
#include "graph/node_queries.hpp"
#include "mcp/tool_accounting.hpp"

namespace vesk {

namespace {

constexpr std::string_view kToolName = "get_git_diff_context";
constexpr std::string_view kDefaultBaseRef = "HEAD~1";

// One changed path as reported; the defaults describe a path the index does not know.
struct ChangedFile {
    std::string path;
    std::string language;
    std::int64_t symbols = 0;
    bool indexed = false;
};

// git reads an argument that begins with '-' as an option (--output=<file> writes a file), so
// such a revision is refused rather than passed on.
Status validate_revision(std::string_view revision) {
    if (revision.starts_with('-')) return fail("Invalid git ref '{}': cannot start with '-'", revision);
    // The explicit length 3 puts the NUL inside the view; built from the literal alone, the view
    // would stop at that first NUL and hold nothing.
    if (revision.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return fail("Invalid git ref: contains control characters");
    }
    return {};
}

Result<std::vector<std::string>> read_changed_paths(const std::string& workspace_root,
                                                       const std::string& revision) {
    auto git = list_changed_paths(workspace_root, revision);
    if (!git) return fail("Failed to run git diff: {}", git.error().message());
    if (git->exit_code != 0) {
        // git's standard error is converted to UTF-8 lossily and trimmed, so a message with
        // invalid bytes still becomes a readable error.
        return fail("git diff failed: {}", trim_white_space(to_utf8_lossy(git->standard_error)));
    }
    return std::move(git->paths);
}

// The paths are taken by value so that each one can be moved into its entry.
Result<std::vector<ChangedFile>> join_with_index(GraphDB& db, std::vector<std::string> paths) {
    auto files = get_all_files(db);
    if (!files) return fail(files.error());
    auto counts = get_symbol_counts(db);
    if (!counts) return fail(counts.error());
    std::unordered_map<std::string, const FileRow*> by_path;
    // The map points into `files`, which lives until this function returns; if two rows share a
    // path, the later row wins.
    for (const FileRow& file : *files) by_path.insert_or_assign(file.path, &file);

    std::vector<ChangedFile> changed;
    changed.reserve(paths.size());
    for (std::string& path : paths) {
        // A path without an index row keeps language "unknown", 0 symbols and indexed false.
        ChangedFile entry{std::move(path), "unknown", 0, false};
        if (const auto row = by_path.find(entry.path); row != by_path.end()) {
            entry.indexed = true;
            entry.language = row->second->language;
            const auto count = counts->find(row->second->id);
            // An indexed file that has no entry in the counts reports 0 symbols.
            entry.symbols = count == counts->end() ? 0 : count->second;
        }
        changed.push_back(std::move(entry));
    }
    return changed;
}

std::string render_markdown(std::string_view revision, const std::vector<ChangedFile>& changed) {
    std::string text = fmt::format("# Git Diff Context (base: `{}`)\n\n", revision);
    text += fmt::format("**{} files changed**\n\n", changed.size());
    // With no changes the table is left out, and the count line reads 0 files.
    if (changed.empty()) {
        text += "No changes detected.\n";
        return text;
    }
    text += "| File | Language | Symbols | Indexed |\n";
    text += "| --- | --- | --- | --- |\n";
    for (const ChangedFile& file : changed) {
        text += fmt::format("| `{}` | {} | {} | {} |\n", file.path, file.language, file.symbols,
                            file.indexed ? "\u2705" : "\u26a0\ufe0f");
    }
    return text;
}

Json build_result(const std::string& revision, const std::vector<ChangedFile>& changed, std::string markdown) {
    Json entries = Json::array();
    for (const ChangedFile& file : changed) {
        Json entry = Json::object();
        entry["indexed"] = file.indexed;
        entry["language"] = file.language;
        entry["path"] = file.path;
        entry["symbols"] = file.symbols;
        entries.push_back(std::move(entry));
    }
    Json result = Json::object();
    result["base_ref"] = revision;
    result["changed_files"] = std::move(entries);
    result["markdown"] = std::move(markdown);
    result["total_changed"] = static_cast<std::uint64_t>(changed.size());
    return result;
}

}  // namespace

Result<Json> handle_get_git_diff_context(AppState& state, const Json& arguments) {
    // When no `base_ref` string can be read, the diff is taken against the default revision.
    const std::string revision = json_string_member(arguments, "base_ref").value_or(std::string(kDefaultBaseRef));
    if (auto valid = validate_revision(revision); !valid) return fail(valid.error());
    auto paths = read_changed_paths(state.workspace_root, revision);
    if (!paths) return fail(paths.error());
    auto changed = join_with_index(*state.db, std::move(*paths));
    if (!changed) return fail(changed.error());
    std::string markdown = render_markdown(revision, *changed);
    // Accounting reads the Markdown before it is moved into the result, so this call must stay
    // ahead of build_result.
    account_output(*state.db, kToolName, markdown);
    return build_result(revision, *changed, std::move(markdown));
}

}  // namespace vesk
