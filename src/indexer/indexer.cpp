#include "indexer/indexer.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/fs.hpp"
#include "base/logger.hpp"
#include "config/config.hpp"
#include "graph/counters.hpp"
#include "graph/foreign_commits.hpp"
#include "graph/node_change_listener.hpp"
#include "graph/node_queries.hpp"
#include "graph/pass_start.hpp"
#include "graph/name_indexes.hpp"
#include "indexer/dependency_extraction.hpp"
#include "indexer/edge_resolution.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/parallel_parsing.hpp"
#include "indexer/file_collection.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

constexpr std::size_t kLargeWorkspaceThreshold = 2000;
constexpr const char* kBuiltInExcludes[] = {"node_modules", "venv", "__pycache__", "coverage", "vendor", "out"};

// The references of a stored file, kept until the end of the pass. A large tree holds millions
// of them: packed, their names share one buffer and each costs a dozen bytes.
class PendingReferences {
public:
    PendingReferences(std::string path, std::string hash, std::int64_t file_id, const std::vector<DependencyRef>& refs)
        : path_(std::move(path)), hash_(std::move(hash)), file_id_(file_id) {
        packed_.reserve(refs.size());
        for (const DependencyRef& ref : refs) {
            packed_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(ref.target.size()),
                               ref.line, ref.edge_kind});
            names_ += ref.target;
        }
        names_.shrink_to_fit();
    }

    const std::string& path() const { return path_; }
    const std::string& hash() const { return hash_; }
    std::int64_t file_id() const { return file_id_; }

    std::vector<DependencyRef> unpack() const {
        std::vector<DependencyRef> refs;
        refs.reserve(packed_.size());
        for (const Packed& ref : packed_) refs.push_back({names_.substr(ref.offset, ref.size), ref.line, ref.kind});
        return refs;
    }

private:
    struct Packed {
        std::uint32_t offset;
        std::uint32_t size;
        std::uint32_t line;
        EdgeKind kind;
    };

    std::string path_;
    std::string hash_;
    std::int64_t file_id_;  // the row the references belong to
    std::string names_;
    std::vector<Packed> packed_;
};

// "src: 2500, docs: 10, README.md: 1": the five top-level names holding the most files.
std::string top_directories(const std::vector<FileEntry>& files) {
    std::map<std::string, std::size_t> counts;
    for (const auto& file : files) counts[file.path.substr(0, file.path.find('/'))]++;
    std::vector<std::pair<std::string, std::size_t>> ordered(counts.begin(), counts.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (std::size_t i = 0; i < ordered.size() && i < 5; ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("{}: {}", ordered[i].first, ordered[i].second);
    }
    return text;
}

void warn_if_large(const std::vector<FileEntry>& files) {
    if (files.size() <= kLargeWorkspaceThreshold) return;
    log::warn(log::kTargetIndexer,
              "Large workspace: {} files found (threshold {}). Indexing may be slow. Add exclusions to "
              ".vesk/ignore if needed. Top directories \u2014 {}",
              files.size(), kLargeWorkspaceThreshold, top_directories(files));
}

// Written straight to standard error, outside the logger, so it shows whatever the log filter says.
void report_parse_failure(const std::string& path, const Error& error) {
    const std::string line = fmt::format("Error parsing {}: {}\n", path, error.message());
    std::size_t offset = 0;
    while (offset < line.size()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data() + offset, line.size() - offset);
        if (written <= 0) return;
        offset += static_cast<std::size_t>(written);
    }
}

// The edges a pass resolves once all of its files are stored.
struct PassEdges {
    std::vector<PendingReferences> pending;
    std::vector<DependentFile> dependents;
};

// Whatever a store throws fails that file alone.
Result<StoredFile> store_guarded(GraphDB& db, const FileEntry& entry, ParsedFile parsed, const PassStart& start) {
    try {
        return store_parsed_file(db, entry, std::move(parsed), &start);
    } catch (const std::exception& fault) {
        return fail(fault.what());
    }
}

// A file can take seconds to parse, and the group's open transaction would keep every other
// process's writes out meanwhile. Waiting with it open until it is as old as a group gets anyway
// costs no commits beyond those of a pass that never waits.
Status commit_before_waiting(ParallelParser& parser, WriteGroup& group) {
    const auto open_until = group.open_until();
    if (!open_until || parser.ready_by(*open_until)) return {};
    return group.commit();
}

// Stores the walked files in walk order as the parse workers deliver them. Returns nullopt when
// a stop ended it early.
Result<std::optional<PassEdges>> store_files(Indexer& indexer, GraphDB& db, const WalkResult& walk,
                                             const PassStart& start, IndexStats& stats, WriteGroup& group,
                                             const std::stop_token& stop) {
    PassEdges edges;
    ParallelParser parser(
        walk.files_to_index, walk.sizes_to_index,
        [&](const FileEntry& entry) { return walk.source_of(indexer.root, entry.path); }, indexer.parse_workers,
        ParseBudget{}, stop);
    for (const auto& entry : walk.files_to_index) {
        if (stop.stop_requested()) return std::optional<PassEdges>();
        if (auto committed = commit_before_waiting(parser, group); !committed) return fail(committed.error());
        std::optional<ParsedFile> parsed = parser.next();
        // A document the stop cut short failed for no fault of its own: it is left, like the files
        // not reached, for the next pass.
        if (stop.stop_requested() && parsed->outcome != ParsedFile::Outcome::Parsed) return std::optional<PassEdges>();
        auto stored = store_guarded(db, entry, std::move(*parsed), start);
        group.file_done();
        if (!stored) {
            report_parse_failure(entry.path, stored.error());
            if (store_cannot_write(stored.error())) return fail(stored.error());
            continue;
        }
        stats.symbols_extracted += stored->symbol_count;
        if (!stored->refs.empty()) edges.pending.emplace_back(entry.path, stored->hash, stored->file_id, stored->refs);
    }
    return std::optional<PassEdges>(std::move(edges));
}

// The pass among the passes of the store that are still storing; one that ends before it has
// stored everything leaves what was handed to it with empty hashes, for the next pass.
class StoringPass {
public:
    explicit StoringPass(RunningPasses& passes) : passes_(passes) { passes_.begin(); }
    ~StoringPass() {
        if (storing_) passes_.stop_storing();
    }
    StoringPass(const StoringPass&) = delete;
    StoringPass& operator=(const StoringPass&) = delete;

    std::vector<HandedOver> finish() {
        storing_ = false;
        return passes_.finish_storing();
    }

private:
    RunningPasses& passes_;
    bool storing_ = true;
};

// The walked files the pass leaves as they are, to have their references resolved once more.
std::vector<DependentFile> unchanged_files(const WalkResult& walk) {
    std::unordered_set<std::string_view> indexed;
    for (const FileEntry& entry : walk.files_to_index) indexed.insert(entry.path);
    std::vector<DependentFile> unchanged;
    for (const FileEntry& entry : walk.all_files) {
        if (has_dependency_rules(entry.language) && !indexed.contains(entry.path)) {
            unchanged.push_back({entry.path, entry.hash, entry.language});
        }
    }
    return unchanged;
}

// A path written again since the walk missed it (a file created since, and indexed) stays.
void remove_deleted(GraphDB& db, const std::vector<std::string>& deleted_paths, const PassStart& start) {
    for (const auto& path : deleted_paths) {
        if (auto removed = start.remove_file(db, path); !removed) {
            log::warn(log::kTargetIndexer, "Failed to remove deleted file from index (stale entry may persist): {} \u2014 {}",
                      path, removed.error().message());
        }
    }
}

// A file stored again since the pass stored it is left to whoever stored it last: the references
// the pass holds are those of an older content.
Status resolve_pending(GraphDB& db, const PendingReferences& file, EdgeTargets& targets) {
    auto current = get_file_id(db, file.path());
    if (!current) return fail(current.error());
    if (*current != file.file_id()) return {};
    return resolve_and_confirm(db, file.path(), file.unpack(), file.hash(), targets);
}

// Resolves the pass's edges, and those of the files other writers stored while it was storing,
// against the complete index. The symbols are read once (only
// when some file has references) and kept up to date with the nodes that other writers replace
// meanwhile, so that no edge goes to a node that is gone.
Status resolve_pass_edges(Indexer& indexer, GraphDB& db, const PassEdges& edges,
                          const std::vector<HandedOver>& handed, WriteGroup& group) {
    if (edges.pending.empty() && edges.dependents.empty() && handed.empty()) return {};
    const NodeChangeListener listener(db);
    // Other processes' node changes are not heard: the targets see that they wrote since.
    auto mark = foreign_commit_mark(db);
    if (!mark) return fail(mark.error());
    // Read beside the connection lock: the whole nodes table of a large tree takes a while, and
    // requests go on meanwhile.
    auto index = get_committed_symbol_index(db);
    if (!index) return fail(index.error());
    EdgeTargets targets(std::move(*index), listener.start(), *mark);
    for (const auto& file : edges.pending) {
        if (auto done = resolve_pending(db, file, targets); !done) return done;
        group.file_done();
    }
    if (auto restored = restore_dependent_edges(db, indexer.root, edges.dependents, targets); !restored) {
        return restored;
    }
    for (const HandedOver& writer : handed) {
        if (auto resolved = resolve_handed_over(db, writer, targets); !resolved) return resolved;
    }
    return {};
}

// Runs `write`, which stores the rows of the table of `index`, and a cold pass's first rows have
// their index by name built once they are all in (see name_indexes.hpp).
template <typename Write>
auto with_name_index_after(GraphDB& db, NameIndex index, Write write) -> decltype(write()) {
    auto deferred = defer_name_index(db, index);
    if (!deferred) return fail(deferred.error());
    auto written = write();
    if (!*deferred) return written;
    if (auto built = build_name_index(db, index); !built && written) return fail(built.error());
    return written;
}

void check_node_limit(const std::string& root, GraphDB& db) {
    const std::int64_t max_nodes = read_max_nodes(root);
    const std::string on_limit = read_on_limit_exceeded(root);
    auto counts = get_index_counts(db);
    if (!counts || counts->nodes <= max_nodes) return;
    if (on_limit == "stop") {
        log::warn(log::kTargetIndexer,
                  "Node limit reached ({} > {}). Indexing halted. Add entries to .vesk/ignore to reduce scope.",
                  counts->nodes, max_nodes);
    } else {
        log::warn(log::kTargetIndexer,
                  "Node limit exceeded ({} > {}). Consider adding .vesk/ignore entries or increasing max_nodes in "
                  ".vesk/config.json.",
                  counts->nodes, max_nodes);
    }
}

Result<IndexStats> index_tree(Indexer& indexer, GraphDB& db, const FileHashes* previous, const std::stop_token& stop) {
    // From the walk on, what other writers store is left to this pass to complete.
    StoringPass pass(db.running_passes());
    // From the walk on, what other writers write is newer than what the pass reads.
    auto start = PassStart::take(db, previous);
    if (!start) return fail(start.error());
    WalkResult walk = collect_files(indexer.walk_config, previous, stop);
    // A walk cut short found only part of the tree: nothing of it may count as deleted.
    if (stop.stop_requested()) return IndexStats{};
    warn_if_large(walk.all_files);
    IndexStats stats{walk.all_files.size(), walk.files_to_index.size(), 0};
    // The rest of the pass needs only the files it indexes; the list of every file of a large
    // tree holds megabytes.
    std::vector<DependentFile> unrecorded =
        indexer.fill_references ? unchanged_files(walk) : std::vector<DependentFile>();
    walk.all_files = {};
    WriteGroup group(db);
    auto edges = with_name_index_after(db, NameIndex::nodes,
                                       [&] { return store_files(indexer, db, walk, *start, stats, group, stop); });
    if (!edges) return fail(edges.error());
    // The files not reached, and those stored without their edges, are new to the next pass.
    if (!*edges) return stats;
    std::move(unrecorded.begin(), unrecorded.end(), std::back_inserter((*edges)->dependents));
    // Every file of the pass is stored: from here on the index is complete, and a file stored
    // beside the pass is resolved by its writer.
    const std::vector<HandedOver> handed = pass.finish();
    if (auto resolved = with_name_index_after(db, NameIndex::unresolved_references,
                                              [&] { return resolve_pass_edges(indexer, db, **edges, handed, group); });
        !resolved) {
        return fail(resolved.error());
    }
    remove_deleted(db, walk.deleted_paths, *start);
    // The references to names whose nodes this pass, or anyone since the last pass, changed.
    // Names left stale by a failure stay noted for the next pass.
    if (auto resolved = resolve_stale_names(db); !resolved) {
        log::warn(log::kTargetIndexer, "Failed to resolve references again: {}", resolved.error().message());
        if (store_cannot_write(resolved.error())) return fail(resolved.error());
    }
    check_node_limit(indexer.root, db);
    if (auto committed = group.finish(); !committed) return fail(committed.error());
    return stats;
}

}  // namespace

Indexer create_indexer(const std::string& root, std::size_t parse_workers) {
    Indexer indexer;
    indexer.root = root;
    indexer.parse_workers = parse_workers;
    indexer.walk_config.root = filesystem_root(root);
    indexer.walk_config.ignore_file = vesk_path(filesystem_root(root), "ignore");
    indexer.walk_config.exclude_dirs.assign(std::begin(kBuiltInExcludes), std::end(kBuiltInExcludes));
    for (auto& name : read_exclude(root)) indexer.walk_config.exclude_dirs.push_back(std::move(name));
    indexer.walk_config.max_file_size = kMaxFileSize;
    indexer.walk_config.hash_workers = parse_workers;
    return indexer;
}

Result<IndexStats> index_workspace(Indexer& indexer, GraphDB& db, const FileHashes* previous,
                                   std::stop_token stop) {
    auto stats = index_tree(indexer, db, previous, stop);
    // What the pass held (trees, references, the symbol index) is free now; glibc keeps freed
    // memory in its arenas unless asked, and the search index is built next.
    malloc_trim(0);
    return stats;
}

}  // namespace vesk
