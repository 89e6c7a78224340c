#include "indexer/file_collection.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "base/file_read.hpp"
#include "base/fs.hpp"
#include "base/logger.hpp"
#include "base/open_folder.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "indexer/content_hash.hpp"
#include "syntax/language.hpp"
#include "indexer/relative_path.hpp"
#include "indexer/tree_walk.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

bool lies_inside(const std::string& path, const std::string& canonical_root) {
    return resolve_inside(path, canonical_root).has_value();
}

// The size of the regular file that reading `path` would read, links followed; nullopt for
// anything else.
std::optional<std::uint64_t> regular_file_size(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// The daemon's history folder of the tree at `root`, reached as the daemon writes it: .vesk and
// history must both be folders of their own, not links; one that is not is passed over, with a
// warning that says why.
std::optional<OpenFolder> open_history_folder(const std::string& root) {
    auto vesk = open_vesk_folder_if_present(root);
    if (vesk && *vesk) {
        auto history = (*vesk)->open_folder_if_present(kHistoryFolderName);
        if (history) return std::move(*history);
        vesk = fail(history.error());
    }
    if (!vesk) log::warn(log::kTargetWalker, "History logs passed over: {}", vesk.error().message());
    return std::nullopt;
}

// A file the walk accepted, before it is hashed.
struct FoundFile {
    std::string rel;
    std::string path;
};

// The hash of the tree file at `path`, read through the opener the pass reads it with, so that
// a link swapped in since the walk listed the file is not followed out of the tree.
Result<FileHash> hash_tree_file(const std::string& path, const std::string& canonical_root, std::size_t max_bytes) {
    auto file = RegularFile::open_inside(path, canonical_root);
    if (!file) return fail(file.error());
    return hash_open_file(*file, max_bytes);
}

// Each file's hash, a failure where it cannot be read, worked out on up to `workers` threads. A
// stop leaves the files not started unhashed.
std::vector<Result<FileHash>> hash_found_files(const std::vector<FoundFile>& files, const std::string& canonical_root,
                                               std::size_t max_bytes, std::size_t workers,
                                               const std::stop_token& stop) {
    std::vector<Result<FileHash>> hashes(files.size(), fail("not hashed"));
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size() && !stop.stop_requested(); i = next++) {
            hashes[i] = hash_tree_file(files[i].path, canonical_root, max_bytes);
        }
    };
    const std::size_t count = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(1, files.size()));
    {
        // This thread hashes too, so it also does what the threads the system refused would have done.
        const std::vector<Thread> threads = start_threads(count - 1, work, "hash workers", log::kTargetWalker);
        work();
    }
    return hashes;
}

// The size limit's message, for a file that reported `size` bytes or, read, turned out longer.
void log_oversized(std::uint64_t size, std::uint64_t max_file_size, const std::string& rel) {
    log::debug(log::kTargetWalker, "Skipping oversized file ({} bytes > {} limit): {}", size, max_file_size, rel);
}

class Collector {
public:
    Collector(const WalkConfig& config, const PreviousHashes* previous, std::string canonical_root,
              const std::stop_token& stop)
        : config_(config), previous_(previous), canonical_root_(std::move(canonical_root)), stop_(stop) {}

    void take_tree_entry(const WalkedEntry& entry) {
        const auto size = regular_file_size(entry.path);
        if (!size) return;
        // Reads stay inside the tree: a link out of it could send any file of the machine to an agent.
        if (entry.is_link && !lies_inside(entry.path, canonical_root_)) return;
        auto rel = relative_path(config_.root, entry.path);
        if (!rel) return;
        if (*size > config_.max_file_size) {
            log_oversized(*size, config_.max_file_size, *rel);
            return;
        }
        found_.push_back({std::move(*rel), entry.path});
    }

    // Adds the files the tree walk accepted, in walk order, once they are hashed. A file that held
    // more than its size said (those of /proc say 0) is at least one byte over the limit.
    void take_found_files() {
        auto hashes = hash_found_files(found_, canonical_root_, max_bytes(), config_.hash_workers, stop_);
        for (std::size_t i = 0; i < found_.size(); ++i) {
            if (!hashes[i]) {
                if (is_larger_than(hashes[i].error(), max_bytes())) {
                    log_oversized(config_.max_file_size + 1, config_.max_file_size, found_[i].rel);
                }
                continue;
            }
            seen_.insert(found_[i].rel);
            add(std::move(found_[i].rel), std::move(*hashes[i]), found_[i].path);
        }
        found_.clear();
    }

    void take_history_logs() {
        auto history = open_history_folder(config_.root.native());
        if (!history) return;
        auto names = history->list();
        if (!names) return;
        // In the walk's order, by name bytes, as every other folder of the tree.
        std::sort(names->begin(), names->end());
        for (const std::string& name : *names) {
            if (stop_.stop_requested()) return;
            if (path_extension(name) != "jsonl" || !history->check_regular_if_present(name)) continue;
            const std::string path = history->path_of(name);
            const auto size = regular_file_size(path);
            if (!size || !lies_inside(path, canonical_root_) || *size > config_.max_file_size) continue;
            auto rel = relative_path(config_.root, path);
            if (!rel || !seen_.insert(*rel).second) continue;
            auto hash = hash_tree_file(path, canonical_root_, max_bytes());
            if (!hash) {
                // Too large is not seen, as when its size says so; unreadable is.
                if (is_larger_than(hash.error(), max_bytes())) seen_.erase(*rel);
                continue;
            }
            add(std::move(*rel), std::move(*hash), path);
        }
    }

    WalkResult finish() {
        result_.canonical_root = canonical_root_;
        result_.max_file_size = config_.max_file_size;
        if (previous_) {
            for (const auto& [path, hash] : *previous_) {
                if (!seen_.contains(path)) result_.deleted_paths.push_back(path);
            }
        }
        return std::move(result_);
    }

private:
    std::size_t max_bytes() const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(config_.max_file_size, SIZE_MAX));
    }

    void add(std::string rel, FileHash hashed, const std::string& found_at) {
        if (!is_valid_utf8(found_at)) result_.source_paths.insert_or_assign(rel, found_at);
        std::string language(language_for_path(rel));
        FileEntry entry{std::move(rel), std::move(hashed.hex), std::move(language)};
        if (!is_unchanged(entry)) {
            result_.files_to_index.push_back(entry);
            result_.sizes_to_index.push_back(hashed.size);
        }
        result_.all_files.push_back(std::move(entry));
    }

    bool is_unchanged(const FileEntry& entry) const {
        if (!previous_) return false;
        const auto stored = previous_->find(entry.path);
        return stored != previous_->end() && stored->second == entry.hash;
    }

    const WalkConfig& config_;
    const PreviousHashes* previous_;
    std::string canonical_root_;
    const std::stop_token& stop_;
    std::unordered_set<std::string> seen_;
    std::vector<FoundFile> found_;
    WalkResult result_;
};

}  // namespace

FileSource WalkResult::source_of(const std::string& root, const std::string& path) const {
    const auto found = source_paths.find(path);
    if (found != source_paths.end()) return {found->second, canonical_root, max_file_size};
    return {join_path(filesystem_root(root), path), canonical_root, max_file_size};
}

std::optional<std::string> canonical_tree_root(const std::string& root) {
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(root.c_str(), nullptr), &::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

WalkResult collect_files(const WalkConfig& config, const PreviousHashes* previous, const std::stop_token& stop) {
    const auto canonical_root = canonical_tree_root(config.root.native());
    Collector collector(config, previous, canonical_root.value_or(""), stop);
    if (canonical_root) {
        walk_tree(
            config, *canonical_root, [&](const WalkedEntry& entry) { collector.take_tree_entry(entry); }, stop);
        collector.take_found_files();
        collector.take_history_logs();
    }
    return collector.finish();
}

}  // namespace vesk
