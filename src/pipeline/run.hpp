#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "pipeline/candidates.hpp"
#include "search/search_engine.hpp"
#include "workspace/indexed_trees.hpp"

namespace vesk {

// What one run_pipeline call asks for.
struct PipelineRequest {
    std::string task;
    std::optional<std::uint64_t> max_tokens;      // the budget; the configured default when absent
    bool include_content = false;
    std::optional<std::int64_t> explicit_level;   // the global compression level, chosen to fit when absent
};

// One kept file.
struct PipelineFile {
    std::string path;
    std::uint64_t symbols = 0;
    std::uint64_t tokens = 0;                // at the file's level
    bool git_changed = false;
    std::optional<std::string> content;      // when asked for and readable as UTF-8
    bool operator==(const PipelineFile&) const = default;
};

// One file outside the kept set, with the number of edges between it and the set.
struct PipelineRelatedFile {
    std::string path;
    std::uint64_t edge_count = 0;
    bool operator==(const PipelineRelatedFile&) const = default;
};

struct PipelineResult {
    std::vector<PipelineFile> pivot_files;
    std::vector<PipelineRelatedFile> related_files;
    std::uint64_t total_tokens = 0;          // saturating
    std::uint64_t budget = 0;
    std::int64_t compression_level = 0;
    bool rules_applied = false;
    bool budget_adjusted = false;
    std::uint64_t full_workspace_tokens = 0;
    std::uint64_t saved_tokens = 0;          // full_workspace_tokens - total_tokens, 0 when below
    PipelineCoverage coverage;
    std::map<std::string, std::uint64_t> pivot_file_types;  // file_type_key -> kept files
    std::vector<std::string> symbol_names;   // every hit's name, sorted, each once
    std::vector<std::string> file_paths;     // every hit's and document's path, sorted, each once
};

// Ranks the files for `request.task` (collect_pivot_candidates), chooses the compression level,
// packs the files into the budget, applies the workspace's compression rules per file, reads
// their content when asked, and relates the kept files to the rest of the store. Fails only when
// a store read for the ranking fails; a missing total or related-files read is absorbed.
Result<PipelineResult> run_pipeline(GraphDB& db, SearchEngine& search, const IndexedTrees& trees,
                                    const PipelineRequest& request);

// run_pipeline in its two steps, for a caller that records the call in between: the answer
// without its related files, then the related files of its kept files added to it (a failed
// read leaves the list empty).
Result<PipelineResult> rank_pivot_files(GraphDB& db, SearchEngine& search, const IndexedTrees& trees,
                                        const PipelineRequest& request);
void add_related_files(GraphDB& db, PipelineResult& result);

}  // namespace vesk
