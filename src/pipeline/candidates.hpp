#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "search/search_engine.hpp"
#include "workspace/indexed_trees.hpp"

namespace vesk {

// Bytes of text per token in every estimate of the pipeline.
inline constexpr std::uint64_t kCharsPerToken = 4;

// One file proposed for a task: its node count and its token estimate at full size.
struct PivotCandidate {
    std::string path;
    std::uint64_t symbols = 0;
    std::uint64_t tokens = 0;
    bool operator==(const PivotCandidate&) const = default;
};

struct PipelineCoverage {
    std::uint64_t indexed_doc_files = 0;
    std::uint64_t bm25_hits = 0;
    std::uint64_t git_diff_boosted = 0;
};

using PathLanguages = std::unordered_map<std::string, std::string>;
using PathSet = std::unordered_set<std::string>;

// The ranked candidates of one task and what the rest of the pipeline needs beside them.
struct PipelineCandidates {
    std::vector<PivotCandidate> candidates;  // ranked, git-changed files first
    PathSet changed_paths;
    PathLanguages languages;                // the language of each candidate that has a file row
    std::vector<std::string> symbol_names;  // every hit's name, repeats included
    std::vector<std::string> file_paths;    // every hit's and document's path, repeats included
    PipelineCoverage coverage;
    // The sum of char_count over all files as get_total_char_count gives it, taken from the
    // same read as the per-file lookups; nullopt when that read could not give it.
    std::optional<Result<std::int64_t>> workspace_char_count;
};

// The pieces of `task` between characters that are neither Unicode alphanumeric nor '_', longer
// than 2 bytes, in order, case and repeats kept.
std::vector<std::string_view> split_query_terms(std::string_view task);

// The stored char_count of the path's file divided by 4 when the file has a row with a count and
// the quotient is not 0; otherwise 50 tokens per symbol, saturating.
std::uint64_t estimate_file_tokens(std::optional<std::int64_t> char_count, std::uint64_t symbols);

// The workspace's own files that `git diff HEAD --name-only` lists as changed, as paths from the
// workspace root named as the working tree names them; empty when git could not be started, its
// output could not be read, it ran past its time limit or it ended with a non-zero exit code.
PathSet list_changed_files(const std::string& workspace_root);

// Ranks the files for `task`: store symbol-name hits, then TF-IDF hits, one candidate per file
// in hit order, then BM25 documents, then the files git reports as changed moved to the front.
// Fails when a store read fails.
Result<PipelineCandidates> collect_pivot_candidates(GraphDB& db, SearchEngine& search, const IndexedTrees& trees,
                                                    std::string_view task);

}  // namespace vesk
