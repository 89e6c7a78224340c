#include "indexer/file_collection.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <unordered_set>

#include "base/fs.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "indexer/content_hash.hpp"
#include "syntax/language.hpp"
#include "indexer/relative_path.hpp"
#include "indexer/tree_walk.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

std::optional<std::string> real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool lies_inside(const std::string& path, const std::string& canonical_root) {
    const auto resolved = real_path(path);
    if (!resolved) return false;
    if (canonical_root == "/") return true;
    return resolved->size() > canonical_root.size() && resolved->starts_with(canonical_root) &&
           (*resolved)[canonical_root.size()] == '/';
}

// The size of the regular file that reading `path` would read, links followed; nullopt for
// anything else.
std::optional<std::uint64_t> regular_file_size(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

class Collector {
public:
    Collector(const WalkConfig& config, const PreviousHashes* previous, std::string canonical_root)
        : config_(config), previous_(previous), canonical_root_(std::move(canonical_root)) {}

    void take_tree_entry(const WalkedEntry& entry) {
        const auto size = regular_file_size(entry.path);
        if (!size) return;
        // Reads stay inside the tree: a link out of it could send any file of the machine to an agent.
        if (entry.is_link && !lies_inside(entry.path, canonical_root_)) return;
        auto rel = relative_path(config_.root, entry.path);
        if (!rel) return;
        if (*size > config_.max_file_size) {
            log::debug(log::kTargetWalker, "Skipping oversized file ({} bytes > {} limit): {}", *size,
                       config_.max_file_size, *rel);
            return;
        }
        auto hash = hash_file(entry.path);
        if (!hash) return;
        seen_.insert(*rel);
        add(std::move(*rel), std::move(*hash), entry.path);
    }

    void take_history_logs() {
        const std::string dir = history_directory(config_.root.native());
        const auto entries = list_directory(dir);
        if (!entries) return;
        for (const ListedEntry& listed : *entries) {
            const std::string path = join_path(dir, listed.name);
            const auto size = regular_file_size(path);
            if (!size || !lies_inside(path, canonical_root_)) continue;
            if (path_extension(listed.name) != "jsonl" || *size > config_.max_file_size) continue;
            auto rel = relative_path(config_.root, path);
            if (!rel || !seen_.insert(*rel).second) continue;
            auto hash = hash_file(path);
            if (!hash) continue;
            add(std::move(*rel), std::move(*hash), path);
        }
    }

    WalkResult finish() {
        if (previous_) {
            for (const auto& [path, hash] : *previous_) {
                if (!seen_.contains(path)) result_.deleted_paths.push_back(path);
            }
        }
        return std::move(result_);
    }

private:
    void add(std::string rel, std::string hash, const std::string& found_at) {
        if (!is_valid_utf8(found_at)) result_.source_paths.insert_or_assign(rel, found_at);
        std::string language(language_for_path(rel));
        FileEntry entry{std::move(rel), std::move(hash), std::move(language)};
        if (!is_unchanged(entry)) result_.files_to_index.push_back(entry);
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
    std::unordered_set<std::string> seen_;
    WalkResult result_;
};

}  // namespace

std::string WalkResult::source_of(const std::string& root, const std::string& path) const {
    const auto found = source_paths.find(path);
    if (found != source_paths.end()) return found->second;
    return join_path(filesystem_root(root), path);
}

WalkResult collect_files(const WalkConfig& config, const PreviousHashes* previous) {
    const auto canonical_root = real_path(config.root.native());
    Collector collector(config, previous, canonical_root.value_or(""));
    if (canonical_root) {
        walk_tree(config, *canonical_root, [&](const WalkedEntry& entry) { collector.take_tree_entry(entry); });
        collector.take_history_logs();
    }
    return collector.finish();
}

}  // namespace vesk
