#include "app/startup_indexing.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>

#include "base/file_read.hpp"
#include "base/fs.hpp"
#include "base/logger.hpp"
#include "graph/file_queries.hpp"
#include "graph/indexing_queries.hpp"
#include "graph/reference_records.hpp"
#include "indexer/indexer.hpp"
#include "search/search_engine.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// All trees share one files table and one path namespace. A pass may only treat as its own the
// stored paths that are not a file of another configured tree, so that it never removes (or
// skips as unchanged) what another tree stored. With no other trees the stored map is used whole.
FileHashes previous_map_for(GraphDB& db, const std::string& tree, const std::vector<std::string>& trees) {
    auto stored = get_file_hashes(db);
    if (!stored) return {};
    if (trees.size() == 1) return std::move(*stored);
    FileHashes own;
    for (auto& [path, hash] : *stored) {
        bool elsewhere = false;
        for (const auto& other : trees) {
            if (other != tree && is_regular_file(join_path(filesystem_root(other), path))) {
                elsewhere = true;
                break;
            }
        }
        if (!elsewhere) own.emplace(path, std::move(hash));
    }
    return own;
}

// Two daemons started on one workspace would otherwise index it at the same time, each
// replacing rows whose ids the other is about to link; the second one waits for the first
// pass to end and then finds the files unchanged. A lock file that cannot be opened (a
// read-only folder, or one refused as a link or another kind of entry) leaves the passes
// unguarded, with a warning that says why.
Result<UniqueFd> open_indexing_lock(const std::string& workspace_root) {
    auto folder = open_vesk_folder(workspace_root, false);
    if (!folder) return fail(folder.error());
    return folder->open_file(kIndexingLockName, O_RDWR | O_CREAT, 0644);
}

class WorkspaceIndexingLock {
public:
    explicit WorkspaceIndexingLock(const std::string& workspace_root) : file_(open_indexing_lock(workspace_root)) {
        if (!file_) {
            log::warn(log::kTargetDaemon, "Indexing without the workspace lock: {}", file_.error().message());
        }
    }

    // Returns false when a stop was requested while waiting.
    bool acquire(const std::stop_token& stop) {
        if (!file_) return true;
        bool announced = false;
        while (::flock(file_->get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return true;
            if (!announced) {
                log::info(log::kTargetDaemon, "Waiting for another daemon to finish indexing this workspace...");
                announced = true;
            }
            if (stop.stop_requested()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    Result<UniqueFd> file_;
};

// A stop that comes while a forceReindex has the turn leaves the pass undone, as the caller sees.
// The outcome is reported (unless a stop came) while the turn is still held, so that a
// forceReindex that waited for the pass logs after it.
// Returns whether the pass completed.
bool run_pass(AppState& state, const std::string& tree, const std::vector<std::string>& trees, bool fill_references,
              const std::stop_token& stop, const std::function<void(const Result<IndexStats>&)>& report) {
    auto turn = state.passes.take_for_startup(stop);
    if (!turn) return false;
    const FileHashes previous = previous_map_for(*state.db, tree, trees);
    Indexer indexer = create_indexer(tree, state.parse_workers);
    indexer.fill_references = fill_references;
    const auto stats = index_workspace(indexer, *state.db, &previous, stop);
    if (stop.stop_requested()) return false;
    report(stats);
    return stats.has_value();
}

void build_engine(AppState& state, const std::stop_token& stop) {
    // Built from a whole index, not from one a forceReindex has emptied and is filling again.
    auto turn = state.passes.take_for_startup(stop);
    if (!turn) return;
    SearchIndexBuilder builder;
    std::size_t symbols = 0;
    std::size_t skipped = 0;
    // The search is built from the rows it can read; one it cannot is named once, not per row.
    const auto read = for_each_symbol(
        *state.db,
        [&](SymbolHit&& row) {
            builder.add(row);
            ++symbols;
        },
        [&](const Error& why) {
            if (skipped++ == 0) {
                log::error(log::kTargetDaemon, "Search index skips a symbol it cannot read: {}", why.message());
            }
        });
    if (!read) {
        log::error(log::kTargetDaemon, "Failed to read the symbols for the search index: {}", read.error().message());
        // The last line of the task, in place of the one whoever waits for the index looks for.
        log::error(log::kTargetDaemon, "TF-IDF index not built: the search finds no symbols until the next start");
        return;
    }
    if (skipped > 1) {
        log::error(log::kTargetDaemon, "Search index skipped {} symbols it cannot read", skipped);
    }
    state.search->with_index([&](SearchIndex& index) { index = std::move(builder).finish(); });
    log::info(log::kTargetDaemon, "TF-IDF index built: {} symbols", symbols);
}

void run_task(const std::string& root, const std::vector<std::string>& additional_paths, AppState& state,
              const std::stop_token& stop) {
    log::info(log::kTargetDaemon, "Starting initial workspace indexing...");
    WorkspaceIndexingLock lock(root);
    if (!lock.acquire(stop)) return;
    std::vector<std::string> trees{root};
    trees.insert(trees.end(), additional_paths.begin(), additional_paths.end());

    // An index of an older daemon lacks the references that found no target; every pass of
    // this start resolves its unchanged files' references once more to fill them in.
    const bool fill_references = references_unrecorded(*state.db).value_or(false);
    bool complete = run_pass(state, root, trees, fill_references, stop, [](const Result<IndexStats>& stats) {
        if (!stats) {
            log::error(log::kTargetDaemon, "Initial indexing failed: {}", stats.error().message());
            return;
        }
        log::info(log::kTargetDaemon, "Initial indexing complete: indexed {}/{} files, {} symbols",
                  stats->indexed_files, stats->scanned_files, stats->symbols_extracted);
    });
    for (const auto& path : additional_paths) {
        if (stop.stop_requested()) return;
        log::info(log::kTargetDaemon, "Indexing additional path: {}", path);
        complete &= run_pass(state, path, trees, fill_references, stop, [&](const Result<IndexStats>& extra) {
            if (!extra) {
                log::warn(log::kTargetDaemon, "Failed to index additional path {}: {}", path,
                          extra.error().message());
                return;
            }
            log::info(log::kTargetDaemon, "Additional path {}: indexed {}/{} files, {} symbols", path,
                      extra->indexed_files, extra->scanned_files, extra->symbols_extracted);
        });
    }
    if (stop.stop_requested()) return;
    if (fill_references && complete) (void)mark_references_recorded(*state.db);
    build_engine(state, stop);
}

}  // namespace

void initial_indexing_task(const std::string& root, const std::vector<std::string>& additional_paths,
                           const std::shared_ptr<AppState>& state, std::stop_token stop) {
    // The task stops at its next step; a statement in hand must not keep the process from ending.
    const std::stop_callback bound_statements(stop, [&db = *state->db] { db.stop_statements(); });
    // A fault in the background task is reported and the daemon keeps serving.
    try {
        run_task(root, additional_paths, *state, stop);
    } catch (const std::exception& fault) {
        log::error(log::kTargetDaemon, "Initial indexing task failed: {}", fault.what());
    } catch (...) {
        log::error(log::kTargetDaemon, "Initial indexing task failed");
    }
    // The passes announced at start-up that a stop or a fault kept from beginning.
    state->db->running_passes().withdraw_announced();
}

}  // namespace vesk
