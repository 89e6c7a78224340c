#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "indexer/relative_path.hpp"
#include "graph/symbol.hpp"
#include "indexer/walk_config.hpp"

namespace vesk {

// Relative path -> content hash: what the index held before a walk.
using PreviousHashes = std::unordered_map<std::string, std::string>;

// Where the pass reads one walked file: the path, opened with RegularFile::open_inside so that
// the read stays inside the tree at `canonical_root` however the tree changed since the walk.
struct FileSource {
    std::string path;
    std::string canonical_root;
    std::uint64_t max_bytes = kMaxFileSize;  // a file that has grown past this since the walk fails
};

// The outcome of one walk.
struct WalkResult {
    std::vector<FileEntry> all_files;       // every accepted file: the tree walk's, then the history logs
    std::vector<FileEntry> files_to_index;  // the accepted files that are new or whose hash changed
    std::vector<std::uint64_t> sizes_to_index;  // the size of each of files_to_index when it was hashed
    std::vector<std::string> deleted_paths;  // paths of the previous state this walk did not see
    // Where the walk found the files whose names are not UTF-8, by their stored (lossy) path; the
    // lossy text names no file, so they are read from here.
    std::unordered_map<std::string, std::string> source_paths;
    std::string canonical_root;  // the walked root with every link resolved; empty when it has none
    std::uint64_t max_file_size = kMaxFileSize;  // the walk's size limit, which the reads keep too

    // Where to read the accepted file `path` from, for a walk of `root`.
    FileSource source_of(const std::string& root, const std::string& path) const;
};

// The directory `root` with every link resolved; nullopt when it cannot be resolved.
std::optional<std::string> canonical_tree_root(const std::string& root);

// Finds the files of the tree at `config.root`: the regular files the walk yields (links to
// regular files inside the tree count, under the link's own path) of at most
// `config.max_file_size` bytes, then the "*.jsonl" files directly in <root>/.vesk/history, each
// with its relative path, SHA-256 and language, compared with `previous` (none when null). The
// files are hashed on `config.hash_workers` threads; the outcome is that of hashing them in order. Never
// fails: an entry that cannot be read is left out, and so is a link whose target lies outside the tree.
// A file that holds more than `config.max_file_size` bytes when it is read counts as oversized, whatever
// size it reported. When `stop` is requested the walk ends early with what it has found so far.
WalkResult collect_files(const WalkConfig& config, const PreviousHashes* previous, const std::stop_token& stop = {});

}  // namespace vesk
