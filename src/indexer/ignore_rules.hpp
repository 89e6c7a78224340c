#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "indexer/ignore_pattern.hpp"

namespace vesk {

// Which of the names that steer ignoring a directory holds.
struct DirectoryMarkers {
    bool ignore_file = false;     // .ignore
    bool gitignore_file = false;  // .gitignore
    bool git = false;             // .git (folder or pointer file)
    bool jj = false;              // .jj

    // Notes `name` when it is one of the four.
    void note(std::string_view name);
    // Looks the four names up in `dir`.
    static DirectoryMarkers probe(const std::string& dir);
};

// The ignore files of one directory, linked to those of the directory above.
struct DirectoryRules {
    std::shared_ptr<const DirectoryRules> parent;
    // A walk-relative path seen from this directory: `prefix` + the path without its first `strip` bytes.
    std::string prefix;
    std::size_t strip = 0;
    IgnoreList ignore;
    IgnoreList gitignore;    // read only inside a repository
    IgnoreList git_exclude;  // .git/info/exclude, at a repository's top
    bool repository_top = false;
    bool in_repository = false;  // this directory or one above holds .git or .jj
};

// The ignore rules of one walk. Each source is read once: a directory's files when the walk
// enters it, the rest when the walk starts.
class IgnoreRules {
public:
    // Rules for the tree walked as `walked_root`, which really is `canonical_root`: the ignore
    // files of the directories above it, the user's global excludes and `extra_file` (anchored at
    // the working directory; used only when it exists).
    static IgnoreRules load(const std::string& walked_root, const std::string& canonical_root,
                            const std::filesystem::path& extra_file, const std::stop_token& stop = {});

    // The rules of a directory the walk enters: `dir_path` as walked, `rel` relative to the walk
    // root ("" for the root itself), `markers` from its listing. Its ignore files, and the exclude
    // file in its .git folder, are read only when they lie inside the tree, links followed.
    std::shared_ptr<const DirectoryRules> enter(const std::shared_ptr<const DirectoryRules>& parent,
                                                const std::string& dir_path, std::string_view rel,
                                                const DirectoryMarkers& markers) const;

    // The rules above the root; the parent of the root's rules.
    const std::shared_ptr<const DirectoryRules>& above_root() const { return above_root_; }

    // The decision about an entry of directory `dir`, walk-relative path `rel`, name `name`. The
    // first source that matches decides: .ignore files, .gitignore files, info/exclude, the global
    // excludes, the extra file; among files of one kind the deepest directory's. Once the walk's
    // stop is requested, the lines not yet tried count as not matching.
    IgnoreMatch match(const DirectoryRules& dir, std::string_view rel, std::string_view name, bool is_dir) const;

private:
    std::shared_ptr<const DirectoryRules> above_root_;
    std::string canonical_root_;  // the ignore files below it are not read through links out of it
    std::stop_token stop_;
    IgnoreList global_;
    IgnoreList extra_;
    std::string extra_prefix_;  // walk-relative path -> path relative to the working directory
};

}  // namespace vesk
