#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "indexer/walk_config.hpp"

namespace vesk {

// One entry of a walk that is not a directory.
struct WalkedEntry {
    std::string path;      // the root joined with the entry's names, e.g. "./src/main.rs"
    bool is_link = false;  // a symbolic link; the walk never follows one into a directory
};

// Walks the tree at `config.root` depth first, each directory's entries in the byte order of their
// names right after the directory, and calls `visit` for every entry that is not a directory. Skipped, and
// not entered when directories: entries the ignore rules skip, hidden entries (a leading '.')
// unless a '!' pattern keeps them, and entries named like one of `config.exclude_dirs`. The root
// itself is never skipped. `canonical_root` is the root with every link resolved; it places the
// ignore files of the directories above the root. Unlistable directories and unreadable ignore
// files are passed over silently. When `stop` is requested the walk ends before the next entry.
void walk_tree(const WalkConfig& config, const std::string& canonical_root,
               const std::function<void(const WalkedEntry&)>& visit, const std::stop_token& stop = {});

// One name of a directory listing.
struct ListedEntry {
    std::string name;
    unsigned char type = 0;  // a d_type value; DT_UNKNOWN when the listing did not say
};

// The names in directory `path`, sorted by their bytes, without "." and ".."; nullopt when it cannot
// be listed. The file system's own listing order differs between file systems and copies of a tree.
std::optional<std::vector<ListedEntry>> list_directory(const std::string& path);

}  // namespace vesk
