#include "indexer/ignore_rules.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/file_read.hpp"
#include "base/fs.hpp"
#include "base/logger.hpp"
#include "base/open_folder.hpp"
#include "indexer/git_locations.hpp"
#include "indexer/walk_config.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

// An ignore file is read whole and every line of it kept for the walk; one larger than the walk's
// own size limit is left unread (git's limit, 100 MiB of one-character lines, would hold gigabytes
// of patterns).
constexpr std::size_t kMaxIgnoreFileBytes = kMaxFileSize;

// The rules of the ignore file at `path`, none when it cannot be read or is too large. A file of
// the walked tree (`tree_root` its canonical root) is not followed through a link out of it; the
// others (`tree_root` empty) are the user's own.
IgnoreList read_ignore_list(const std::string& path, const std::string& tree_root) {
    auto file = tree_root.empty() ? RegularFile::open(path) : RegularFile::open_inside(path, tree_root);
    if (!file) return {};
    auto text = file->read_rest(kMaxIgnoreFileBytes);
    return text ? IgnoreList::parse(*text) : IgnoreList();
}

// The daemon's own ignore file lies in its own folder, which a repository may ship as anything:
// both are opened without following a link, and the read stops at its cap. A file that is
// refused counts as missing, with a warning that says why.
std::optional<std::string> read_own_ignore_file(const std::filesystem::path& file) {
    auto folder = OpenFolder::open_if_present(file.parent_path().native());
    Result<std::optional<std::string>> text = std::nullopt;
    if (!folder) {
        text = fail(folder.error());
    } else if (*folder) {
        text = (*folder)->read_file_if_present(file.filename().native(), kIgnoreFileMaxBytes);
    }
    if (!text) {
        log::warn(log::kTargetWalker, "Ignore file {} ignored: {}", file.native(), text.error().message());
        return std::nullopt;
    }
    return std::move(*text);
}

bool has_entry(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The exclude file of the repository at `dir`: one in its own .git folder belongs to the tree like
// its .gitignore files; a linked work tree's lies where git keeps the repository, often elsewhere.
IgnoreList read_repository_exclude(const std::string& dir, const std::string& tree_root) {
    const auto exclude = find_repository_exclude_file(dir);
    if (!exclude) return {};
    const bool own_folder = exclude->starts_with(join_path(dir, ".git") + "/");
    return read_ignore_list(*exclude, own_folder ? tree_root : std::string());
}

// The rules of directory `dir`; `tree_root` is the walked tree's canonical root when `dir` lies in
// it, empty for the directories above it.
std::shared_ptr<DirectoryRules> make_rules(const std::shared_ptr<const DirectoryRules>& parent, const std::string& dir,
                                           const DirectoryMarkers& markers, const std::string& tree_root) {
    auto rules = std::make_shared<DirectoryRules>();
    rules->parent = parent;
    rules->repository_top = markers.git || markers.jj;
    rules->in_repository = rules->repository_top || (parent && parent->in_repository);
    if (markers.ignore_file) rules->ignore = read_ignore_list(join_path(dir, ".ignore"), tree_root);
    if (rules->in_repository && markers.gitignore_file) {
        rules->gitignore = read_ignore_list(join_path(dir, ".gitignore"), tree_root);
    }
    if (markers.git) rules->git_exclude = read_repository_exclude(dir, tree_root);
    return rules;
}

// Directories from the file system's root down to the parent of `canonical_root`.
std::vector<std::string> directories_above(const std::string& canonical_root) {
    std::vector<std::string> dirs;
    if (!canonical_root.starts_with('/') || canonical_root == "/") return dirs;
    dirs.push_back("/");
    for (std::size_t slash = canonical_root.find('/', 1); slash != std::string::npos;
         slash = canonical_root.find('/', slash + 1)) {
        dirs.push_back(canonical_root.substr(0, slash));
    }
    return dirs;
}

std::optional<std::filesystem::path> working_directory() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return cwd;
}

// How a walk-relative path reads relative to the working directory, or as walked when the root
// lies outside it.
std::string anchor_prefix(const std::string& walked_root, const std::filesystem::path& cwd) {
    std::filesystem::path root(walked_root);
    const std::filesystem::path absolute = (root.is_absolute() ? root : cwd / root).lexically_normal();
    const std::filesystem::path below = absolute.lexically_relative(cwd.lexically_normal());
    std::string prefix;
    if (!below.empty() && *below.begin() != "..") {
        prefix = below == "." ? std::string() : below.generic_string();
    } else {
        std::string_view walked(walked_root);
        while (walked.starts_with("./")) walked.remove_prefix(2);
        prefix = std::string(walked);
    }
    while (prefix.ends_with('/')) prefix.pop_back();
    if (!prefix.empty()) prefix.push_back('/');
    return prefix;
}

// The walk-relative path `rel` as seen from `rules`' directory; `scratch` holds it when it is built.
std::string_view seen_from(const DirectoryRules& rules, std::string_view rel, std::string& scratch) {
    if (rules.prefix.empty()) return rel.substr(std::min(rules.strip, rel.size()));
    scratch = rules.prefix;
    scratch.append(rel);
    return scratch;
}

}  // namespace

void DirectoryMarkers::note(std::string_view name) {
    if (name == ".ignore") ignore_file = true;
    if (name == ".gitignore") gitignore_file = true;
    if (name == ".git") git = true;
    if (name == ".jj") jj = true;
}

DirectoryMarkers DirectoryMarkers::probe(const std::string& dir) {
    DirectoryMarkers markers;
    for (std::string_view name : {".ignore", ".gitignore", ".git", ".jj"}) {
        if (has_entry(join_path(dir, name))) markers.note(name);
    }
    return markers;
}

IgnoreRules IgnoreRules::load(const std::string& walked_root, const std::string& canonical_root,
                              const std::filesystem::path& extra_file, const std::stop_token& stop) {
    IgnoreRules rules;
    rules.stop_ = stop;
    for (const std::string& dir : directories_above(canonical_root)) {
        auto level = make_rules(rules.above_root_, dir, DirectoryMarkers::probe(dir), "");
        std::string_view below = std::string_view(canonical_root).substr(dir.size());
        if (below.starts_with('/')) below.remove_prefix(1);
        level->prefix = std::string(below) + "/";
        rules.above_root_ = std::move(level);
    }
    rules.canonical_root_ = canonical_root;
    if (auto global = find_global_excludes_file()) rules.global_ = read_ignore_list(*global, "");
    if (auto extra = read_own_ignore_file(extra_file)) {
        if (auto cwd = working_directory()) {
            rules.extra_ = IgnoreList::parse(*extra);
            rules.extra_prefix_ = anchor_prefix(walked_root, *cwd);
        }
    }
    return rules;
}

std::shared_ptr<const DirectoryRules> IgnoreRules::enter(const std::shared_ptr<const DirectoryRules>& parent,
                                                         const std::string& dir_path, std::string_view rel,
                                                         const DirectoryMarkers& markers) const {
    auto level = make_rules(parent, dir_path, markers, canonical_root_);
    level->strip = rel.empty() ? 0 : rel.size() + 1;
    return level;
}

IgnoreMatch IgnoreRules::match(const DirectoryRules& dir, std::string_view rel, std::string_view name,
                               bool is_dir) const {
    IgnoreMatch from_gitignore = IgnoreMatch::None;
    IgnoreMatch from_exclude = IgnoreMatch::None;
    const DirectoryRules* repository = nullptr;
    std::string scratch;
    for (const DirectoryRules* level = &dir; level != nullptr; level = level->parent.get()) {
        const bool git_sources = dir.in_repository && repository == nullptr;
        const bool want_gitignore = git_sources && from_gitignore == IgnoreMatch::None && !level->gitignore.empty();
        const bool want_exclude = git_sources && from_exclude == IgnoreMatch::None && !level->git_exclude.empty();
        if (!level->ignore.empty() || want_gitignore || want_exclude) {
            const std::string_view path = seen_from(*level, rel, scratch);
            if (const IgnoreMatch m = level->ignore.match(path, name, is_dir, stop_); m != IgnoreMatch::None) return m;
            if (want_gitignore) from_gitignore = level->gitignore.match(path, name, is_dir, stop_);
            if (want_exclude) from_exclude = level->git_exclude.match(path, name, is_dir, stop_);
        }
        if (level->repository_top && repository == nullptr) repository = level;
    }
    if (from_gitignore != IgnoreMatch::None) return from_gitignore;
    if (from_exclude != IgnoreMatch::None) return from_exclude;
    if (repository != nullptr && !global_.empty()) {
        const IgnoreMatch m = global_.match(seen_from(*repository, rel, scratch), name, is_dir, stop_);
        if (m != IgnoreMatch::None) return m;
    }
    if (extra_.empty()) return IgnoreMatch::None;
    scratch = extra_prefix_;
    scratch.append(rel);
    return extra_.match(scratch, name, is_dir, stop_);
}

}  // namespace vesk
