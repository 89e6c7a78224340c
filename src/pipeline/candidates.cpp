#include "pipeline/candidates.hpp"

#include <algorithm>
#include <thread>

#include "base/background_task.hpp"
#include "base/git_command.hpp"
#include "base/saturating.hpp"
#include "base/unicode.hpp"
#include "graph/file_queries.hpp"
#include "graph/file_summary.hpp"
#include "graph/node_name_search.hpp"
#include "graph/node_queries.hpp"
#include "graph/rows.hpp"
#include "search/document_search.hpp"

namespace vesk {

namespace {

constexpr std::size_t kMinQueryWordBytes = 3;
constexpr std::int64_t kWordHitLimit = 5;
constexpr std::int64_t kTaskHitLimit = 10;
constexpr std::uint64_t kTokensPerSymbol = 50;

// The files table as one scan read it, with the documents among the files and their ranking.
struct ScannedFiles {
    FileSummaries files;
    std::vector<std::string> document_paths;  // in path order
    std::vector<DocumentHit> documents;       // ranked against the query words
};

// Per-file lookups over the whole index, read once per call so that no candidate needs a query.
struct FileMaps {
    NodeCounts node_counts;
    ScannedFiles files;
    // What get_total_char_count gives, when the one scan of the files table could work it out.
    std::optional<Result<std::int64_t>> workspace_char_count;
};

// The documents among the files in the order of get_all_files: by the bytes of the paths, as
// the store sorts them.
std::vector<std::string> document_paths_of(const FileSummaries& files) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileSummaries::Row row = files.row(i);
        if (is_document_file(row.language)) paths.emplace_back(row.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

ScannedFiles rank_documents(FileSummaries files, const IndexedTrees& trees,
                            const std::vector<std::string_view>& words) {
    ScannedFiles scanned{std::move(files), {}, {}};
    scanned.document_paths = document_paths_of(scanned.files);
    if (!scanned.document_paths.empty() && !words.empty()) {
        scanned.documents = search_documents_bm25(trees, scanned.document_paths, words);
    }
    return scanned;
}

// The scans are most of a call's time. Beyond a few readers, threads and connections cost more
// than they save; the word scan is cut into several parts per reader so that a reader that
// finishes early takes more, whatever the names of each part cost to match.
std::size_t scan_readers() {
    constexpr std::size_t kMostReaders = 5;
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2 + 1, 1, kMostReaders);
}
constexpr std::size_t kWordPartsPerReader = 4;

// What the store's two whole-table reads found: the word search, and the files table when its
// one scan could stand for get_char_counts and get_all_files.
struct StoreScans {
    WordSearch words;
    std::optional<ScannedFiles> files;
};

Result<StoreScans> scan_store(GraphDB& db, const IndexedTrees& trees, std::string_view task,
                              const std::vector<std::string_view>& words) {
    if (words.empty()) {
        auto hits = search_symbols(db, task, kTaskHitLimit);
        if (!hits) return fail(hits.error());
        auto files = scan_file_summaries(db);
        if (!files) return fail(files.error());
        StoreScans found{WordSearch{std::move(*hits), std::nullopt}, std::nullopt};
        if (*files) found.files = rank_documents(std::move(**files), trees, words);
        return found;
    }
    // Query words hold neither '%' nor an empty text, so one scan can stand for a query per word.
    // The files scan, the longest single part with the documents it names ranked after it, goes
    // first; the parts of the word scan follow.
    const std::size_t readers = scan_readers();
    WordScan scan(words, kWordHitLimit);
    if (auto split = scan.split(db, readers * kWordPartsPerReader); !split) return fail(split.error());
    StoreScans found;
    auto read = db.read_in_parallel(scan.parts() + 1, readers, [&](sqlite3* c, std::size_t part) -> Status {
        if (part > 0) return scan.scan(c, part - 1);
        if (auto files = scan_file_summaries(c)) found.files = rank_documents(std::move(*files), trees, words);
        return {};
    });
    if (!read) return fail(read.error());
    auto searched = scan.finish(db);
    if (!searched) return fail(searched.error());
    found.words = std::move(*searched);
    return found;
}

void append_tfidf_hits(SearchEngine& search, std::string_view task, std::vector<SymbolHit>& hits) {
    search.with_index([&](const SearchIndex& index) {
        if (task.empty() || index.index.empty()) return;
        for (auto& hit : search_symbols_tfidf(index, task)) {
            hits.push_back(SymbolHit{std::move(hit.path), std::move(hit.name), std::move(hit.kind),
                                     static_cast<std::int32_t>(hit.line)});
        }
    });
}

void remove_adjacent_duplicates(std::vector<SymbolHit>& hits) {
    auto last = std::unique(hits.begin(), hits.end(), [](const SymbolHit& before, const SymbolHit& hit) {
        return before.path == hit.path && before.name == hit.name;
    });
    hits.erase(last, hits.end());
}

// get_char_counts and then get_all_files, read apart: the way that reports their errors.
Result<FileSummaries> read_files_apart(GraphDB& db) {
    auto char_counts = get_char_counts(db);
    if (!char_counts) return fail(char_counts.error());
    auto rows = get_all_files(db);
    if (!rows) return fail(rows.error());
    FileSummaries files;
    for (const FileRow& row : *rows) {
        const auto count = char_counts->find(row.id);
        files.add(row.id, row.path, row.language,
                  count == char_counts->end() ? std::nullopt : std::optional<std::int64_t>(count->second));
    }
    return files;
}

// The files table for the per-file lookups, the documents and the workspace's character count:
// as its one scan read it, or read apart when the scan could not stand for those reads.
Status read_files(GraphDB& db, std::optional<ScannedFiles> scanned, const IndexedTrees& trees,
                  const std::vector<std::string_view>& words, FileMaps& maps) {
    if (scanned) {
        maps.files = std::move(*scanned);
        const std::optional<std::int64_t> sum = maps.files.files.char_count_sum();
        maps.workspace_char_count = sum ? Result<std::int64_t>(*sum) : fail("integer overflow");
        return {};
    }
    auto files = read_files_apart(db);
    if (!files) return fail(files.error());
    maps.files = rank_documents(std::move(*files), trees, words);
    return {};
}

// The node counts as the word search counted them on its way, when it could.
Result<FileMaps> read_file_maps(GraphDB& db, StoreScans& scans, const IndexedTrees& trees,
                                const std::vector<std::string_view>& words) {
    FileMaps maps;
    if (scans.words.node_counts) {
        maps.node_counts = std::move(*scans.words.node_counts);
    } else {
        auto counted = get_symbol_counts(db);
        if (!counted) return fail(counted.error());
        maps.node_counts = NodeCounts({counted->begin(), counted->end()});
    }
    if (Status read = read_files(db, std::move(scans.files), trees, words, maps); !read) {
        return fail(read.error());
    }
    return maps;
}

// Builds the candidate list in ranking order, one candidate per path.
class CandidateBuilder {
public:
    CandidateBuilder(const FileMaps& maps, PipelineCandidates& out) : maps_(maps), out_(out) {}

    void add_hit(const SymbolHit& hit) {
        out_.symbol_names.push_back(hit.name);
        add_path(hit.path);
    }

    void add_path(const std::string& path) {
        out_.file_paths.push_back(path);
        if (seen_.insert(path).second) out_.candidates.push_back(make_candidate(path));
    }

    // Moves the candidates of changed paths to the front, followed by the changed paths that
    // are indexed but were found by no search; returns how many entries that front holds.
    std::uint64_t move_changed_first() {
        std::vector<PivotCandidate> reordered;
        std::vector<PivotCandidate> unchanged;
        for (auto& candidate : out_.candidates) {
            (out_.changed_paths.contains(candidate.path) ? reordered : unchanged).push_back(std::move(candidate));
        }
        std::vector<std::string> unfound;
        for (const auto& path : out_.changed_paths) {
            if (!seen_.contains(path) && maps_.files.files.find(path)) unfound.push_back(path);
        }
        std::sort(unfound.begin(), unfound.end());
        for (auto& path : unfound) {
            reordered.push_back(make_candidate(path));
            out_.file_paths.push_back(std::move(path));
        }
        const auto boosted = static_cast<std::uint64_t>(reordered.size());
        std::move(unchanged.begin(), unchanged.end(), std::back_inserter(reordered));
        out_.candidates = std::move(reordered);
        return boosted;
    }

private:
    // Notes the language of the candidate's file for the content the result may carry.
    PivotCandidate make_candidate(const std::string& path) {
        const std::optional<FileSummaries::Row> file = maps_.files.files.find(path);
        if (file) out_.languages.emplace(path, file->language);
        const std::uint64_t symbols = file ? node_count(file->id) : 0;
        return PivotCandidate{path, symbols, estimate_file_tokens(file ? file->char_count : std::nullopt, symbols)};
    }

    std::uint64_t node_count(std::int64_t file_id) const {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(maps_.node_counts.of(file_id), 0));
    }

    const FileMaps& maps_;
    PipelineCandidates& out_;
    PathSet seen_;
};

}  // namespace

std::vector<std::string_view> split_query_terms(std::string_view task) {
    std::vector<std::string_view> words;
    for (std::string_view piece : split_alphanumeric_runs(task, true)) {
        if (piece.size() >= kMinQueryWordBytes) words.push_back(piece);
    }
    return words;
}

std::uint64_t estimate_file_tokens(std::optional<std::int64_t> char_count, std::uint64_t symbols) {
    if (char_count) {
        const std::uint64_t tokens = static_cast<std::uint64_t>(*char_count) / kCharsPerToken;
        if (tokens != 0) return tokens;
    }
    return saturating_multiply(symbols, kTokensPerSymbol);
}

PathSet list_changed_files(const std::string& workspace_root) {
    auto git = list_changed_paths(workspace_root, "HEAD");
    if (!git || git->exit_code != 0) return {};
    return PathSet(std::make_move_iterator(git->paths.begin()), std::make_move_iterator(git->paths.end()));
}

Result<PipelineCandidates> collect_pivot_candidates(GraphDB& db, SearchEngine& search, const IndexedTrees& trees,
                                                    std::string_view task) {
    // The searches below only read, so git can run meanwhile; its list is used only at the end,
    // where the ranking asks for it.
    PathSet changed_paths;
    BackgroundTask git([&] { changed_paths = list_changed_files(trees.workspace_root()); });
    const std::vector<std::string_view> words = split_query_terms(task);
    // The TF-IDF search shares nothing with the store, and the order of the hits does not depend
    // on when they are found, so it runs while the store is scanned.
    std::vector<SymbolHit> tfidf_hits;
    BackgroundTask tfidf([&] { append_tfidf_hits(search, task, tfidf_hits); });
    auto found = scan_store(db, trees, task, words);
    if (!found) return fail(found.error());
    tfidf.wait();
    std::vector<SymbolHit>& hits = found->words.hits;
    std::move(tfidf_hits.begin(), tfidf_hits.end(), std::back_inserter(hits));
    remove_adjacent_duplicates(hits);
    auto maps = read_file_maps(db, *found, trees, words);
    if (!maps) return fail(maps.error());

    PipelineCandidates out;
    CandidateBuilder builder(*maps, out);
    for (const auto& hit : hits) builder.add_hit(hit);
    out.coverage.indexed_doc_files = maps->files.document_paths.size();
    out.coverage.bm25_hits = maps->files.documents.size();
    for (const auto& document : maps->files.documents) builder.add_path(document.path);
    git.wait();
    out.changed_paths = std::move(changed_paths);
    if (!out.changed_paths.empty()) out.coverage.git_diff_boosted = builder.move_changed_first();
    out.workspace_char_count = std::move(maps->workspace_char_count);
    return out;
}

}  // namespace vesk
