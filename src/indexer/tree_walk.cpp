/*
 * Lists the tree below a configured root, depth first, and hands each non-directory entry to a
 * callback. Directories are kept on an explicit stack of frames, each holding its sorted listing,
 * an index of the next entry to handle, and the ignore rules in force there. The rules are loaded
 * once for the whole walk, and a child's rules are derived from its parent's when the child is
 * entered. Hidden and excluded names are filtered after the rules have judged each entry.
 */
#include "indexer/tree_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/fs.hpp"
#include "indexer/ignore_rules.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

// A directory being walked. Its whole listing is read at once, so a deep tree holds only one
// directory handle open at a time.
struct Frame {
    // The directory as opened: the root text joined with each name below it.
    std::string path;
    // Names below the root joined by '/', and empty for the root itself.
    std::string rel;
    std::shared_ptr<const DirectoryRules> rules;
    std::vector<ListedEntry> entries;
    // Index into `entries` of the next one to handle; the frame is done when it equals the size.
    std::size_t next = 0;
};

// lstat is used rather than stat, so a link to a directory reports DT_LNK and is never entered; a
// failed lstat gives DT_UNKNOWN, which the walk treats as a file.
unsigned char entry_type(const ListedEntry& entry, const std::string& path) {
    if (entry.type != DT_UNKNOWN) return entry.type;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return DT_UNKNOWN;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    if (S_ISREG(info.st_mode)) return DT_REG;
    return DT_UNKNOWN;
}

// Exact, whole-name match against the lossy UTF-8 form of the name, so an excluded name is skipped
// at any depth.
bool is_excluded_name(const WalkConfig& config, const std::string& name) {
    const std::string text = to_utf8_lossy(name);
    return std::find(config.exclude_dirs.begin(), config.exclude_dirs.end(), text) != config.exclude_dirs.end();
}

// Every name of the listing is noted before the directory's rules are built.
DirectoryMarkers markers_of(const std::vector<ListedEntry>& entries) {
    DirectoryMarkers markers;
    for (const ListedEntry& entry : entries) markers.note(entry.name);
    return markers;
}

}  // namespace

std::optional<std::vector<ListedEntry>> list_directory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<ListedEntry> entries;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name(item->d_name);
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), item->d_type});
    }
    ::closedir(dir);
    // std::string compares its bytes as unsigned char, so names beyond ASCII sort after it.
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    return entries;
}

void walk_tree(const WalkConfig& config, const std::string& canonical_root,
               const std::function<void(const WalkedEntry&)>& visit, const std::stop_token& stop) {
    // When the root cannot be listed, nothing is visited and no ignore file is read.
    const std::string root = config.root.native();
    auto root_entries = list_directory(root);
    if (!root_entries) return;
    const IgnoreRules rules = IgnoreRules::load(root, canonical_root, config.ignore_file, stop);
    std::vector<Frame> stack;
    auto root_rules = rules.enter(rules.above_root(), root, "", markers_of(*root_entries));
    stack.push_back({root, "", std::move(root_rules), std::move(*root_entries)});
    // The stop is checked before each entry, not while a listing is read.
    while (!stack.empty() && !stop.stop_requested()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const ListedEntry& entry = frame.entries[frame.next++];
        std::string path = join_path(frame.path, entry.name);
        // For example, "src" and "main.rs" give "src/main.rs", while a child of the root is just
        // its name.
        std::string rel = frame.rel.empty() ? entry.name : frame.rel + "/" + entry.name;
        const unsigned char type = entry_type(entry, path);
        const bool is_dir = type == DT_DIR;
        const IgnoreMatch decision = rules.match(*frame.rules, rel, entry.name, is_dir);
        if (decision == IgnoreMatch::Ignore) continue;
        // A hidden entry survives only when the rules returned neither Ignore nor None, as a '!'
        // pattern does.
        if (decision == IgnoreMatch::None && entry.name.starts_with('.')) continue;
        // This check comes after the rules, so even an entry that a '!' pattern keeps is dropped
        // here.
        if (is_excluded_name(config, entry.name)) continue;
        if (!is_dir) {
            visit(WalkedEntry{std::move(path), type == DT_LNK});
            continue;
        }
        auto entries = list_directory(path);
        if (!entries) continue;
        // The child frame goes on top of the stack, so its entries are handled before the parent's
        // remaining ones.
        auto child_rules = rules.enter(frame.rules, path, rel, markers_of(*entries));
        stack.push_back({std::move(path), std::move(rel), std::move(child_rules), std::move(*entries)});
    }
}

}  // namespace vesk
