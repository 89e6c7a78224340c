#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_read.hpp"

namespace vesk {

// indexFile stores a file of any size the single-file read takes, so a stored file is read up to
// that same bound: a smaller one would hide the text of a file the index holds.
inline constexpr std::size_t kMaxStoredFileBytes = kMaxReadBytes;

// The trees whose files the index holds: the workspace root, then the configured additional
// paths in their order. Each tree's files are stored under paths relative to that tree, in one
// namespace, and the store keeps no record of which tree a path came from.
//
// A stored path is outside input: a crafted store may hold "/proc/self/environ" or "../../x", and
// a checkout may have turned an indexed file into a link out since it was indexed. Every read of
// a file named by a stored row goes through here, so it opens only what the pass would open.
class IndexedTrees {
public:
    // Each tree's root is resolved once, here; a tree whose root cannot be resolved holds no file.
    explicit IndexedTrees(std::string workspace_root, const std::vector<std::string>& additional_paths = {});

    // The workspace root text as configured, for the daemon's own files and for git.
    const std::string& workspace_root() const { return workspace_root_; }

    // The file stored as `stored_path`, from the first tree (in order) where it is one: the path
    // joined to that tree's root, every link on the way resolved, must lie strictly below the
    // tree's resolved root before anything is opened, and is then opened as the pass opens files
    // (RegularFile::open_inside: not blocking, a regular file only, checked again on the
    // descriptor). When no tree holds it, the first tree's error: the operating system's text,
    // "Is a link out of the indexed tree", "Is not a regular file", "path contains a NUL byte" or
    // "The tree's root cannot be resolved".
    Result<RegularFile> open(std::string_view stored_path) const;

    // The bytes of open's file, at most kMaxStoredFileBytes of them.
    Result<std::string> read(std::string_view stored_path) const;

private:
    struct Tree {
        std::string root;            // as configured: stored paths are joined to it
        std::string canonical_root;  // empty when the root could not be resolved
    };

    static Result<RegularFile> open_in(const Tree& tree, std::string_view stored_path);

    std::string workspace_root_;
    std::vector<Tree> trees_;
};

}  // namespace vesk
