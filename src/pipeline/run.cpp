/*
 * Turns a task into a ranked list of files that fits a token budget. rank_pivot_files collects the
 * candidates and picks one global compression level from all of them and the budget. It packs the
 * files at that level, then gives each kept file its own level from the workspace's compression
 * rules, reads its content if asked, and fills in the token and count summaries. add_related_files
 * only appends to an existing result; run_pipeline calls it after a successful ranking.
 */
#include "pipeline/run.hpp"

#include <algorithm>

#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "compress/compression.hpp"
#include "config/config.hpp"
#include "graph/edge_queries.hpp"
#include "graph/file_queries.hpp"
#include "pipeline/budget.hpp"
#include "pipeline/candidates.hpp"
#include "pipeline/rules.hpp"

namespace vesk {

namespace {

// The file's text compressed at its level, or nothing when it is no readable UTF-8 regular
// file: it may have been deleted, or replaced by a FIFO, since it was indexed.
std::optional<std::string> read_file_content(const IndexedTrees& trees, const std::string& path,
                                             const PathLanguages& languages, std::int64_t level) {
    auto text = trees.read(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    const auto language = languages.find(path);
    // A path with no recorded language gives the compressor no language key.
    const std::string_view key = language == languages.end() ? std::string_view() : std::string_view(language->second);
    return compress_content(*text, key, to_compression_level(level));
}

void add_pivot_files(PipelineResult& result, const std::vector<PivotCandidate>& kept, const PipelineCandidates& found,
                     const PipelineRequest& request, const IndexedTrees& trees) {
    // The rules are read once per call and shared by every kept file.
    const CompressionRules rules = read_compression_rules(trees.workspace_root());
    for (const auto& candidate : kept) {
        // Packing counted tokens at the global level, but each file's tokens are recomputed here
        // at its own resolved level, so total_tokens sums the per-file figures.
        const FileLevel level = resolve_file_level(candidate.path, rules, result.compression_level);
        // Once any file's level comes from a rule, the flag stays set.
        result.rules_applied = result.rules_applied || level.set_by_rule;
        PipelineFile file{candidate.path, candidate.symbols, factored_tokens(candidate.tokens, level.level),
                          found.changed_paths.contains(candidate.path), std::nullopt};
        if (request.include_content) {
            file.content = read_file_content(trees, candidate.path, found.languages, level.level);
        }
        result.total_tokens = saturating_add(result.total_tokens, file.tokens);
        result.pivot_files.push_back(std::move(file));
    }
}

std::uint64_t read_full_workspace_tokens(GraphDB& db, const std::optional<Result<std::int64_t>>& known,
                                        std::uint64_t total_tokens) {
    // The char count the candidate step already read is reused when present; otherwise it is read
    // from the store now.
    auto chars = known ? *known : get_total_char_count(db);
    // On a failed read, the full figure is set one above the kept total. For example, a total of
    // 500 gives 501 and saved_tokens of 1. At the saturated maximum, saved_tokens becomes 0.
    if (!chars) return saturating_add(total_tokens, 1);
    // Integer division rounds down: with 4 chars per token, 4001 chars give 1000 tokens.
    return static_cast<std::uint64_t>(*chars) / kCharsPerToken;
}

std::vector<std::string> sorted_unique(std::vector<std::string> texts) {
    // std::unique only drops adjacent repeats, so the sort must come first.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

std::map<std::string, std::uint64_t> count_file_types(const std::vector<PivotCandidate>& kept) {
    std::map<std::string, std::uint64_t> types;
    for (const auto& candidate : kept) ++types[file_type_key(candidate.path)];
    return types;
}

}  // namespace

Result<PipelineResult> rank_pivot_files(GraphDB& db, SearchEngine& search, const IndexedTrees& trees,
                                        const PipelineRequest& request) {
    PipelineResult result;
    // A given max_tokens wins even when it is 0; only its absence falls back to the workspace
    // default.
    result.budget = request.max_tokens ? *request.max_tokens : read_default_budget_tokens(trees.workspace_root());
    auto found = collect_pivot_candidates(db, search, trees, request.task);
    // This is the only way the ranking fails; every later step absorbs its own failures.
    if (!found) return fail(found.error());

    // The level is chosen over all candidates before any are dropped, and packing then uses that
    // same level.
    const LevelChoice choice = select_compression_level(found->candidates, result.budget, request.explicit_level);
    result.compression_level = choice.level;
    result.budget_adjusted = choice.budget_adjusted;
    const std::vector<PivotCandidate> kept = pack_pivot_files(found->candidates, choice.level, result.budget);
    add_pivot_files(result, kept, *found, request, trees);
    result.full_workspace_tokens = read_full_workspace_tokens(db, found->workspace_char_count, result.total_tokens);
    // Clamped at 0 because the kept total can exceed the workspace estimate and the fields are
    // unsigned.
    result.saved_tokens =
        result.full_workspace_tokens > result.total_tokens ? result.full_workspace_tokens - result.total_tokens : 0;
    result.coverage = found->coverage;
    result.pivot_file_types = count_file_types(kept);
    result.symbol_names = sorted_unique(std::move(found->symbol_names));
    result.file_paths = sorted_unique(std::move(found->file_paths));
    return result;
}

// Files the store cannot relate are left out quietly: the list is a hint, not part of the answer.
void add_related_files(GraphDB& db, PipelineResult& result) {
    // With no kept files the store is not queried at all.
    if (result.pivot_files.empty()) return;
    std::vector<std::string> paths;
    for (const auto& file : result.pivot_files) paths.push_back(file.path);
    auto rows = get_related_files(db, paths);
    if (!rows) return;
    for (const auto& row : *rows) {
        // A negative edge count is clamped to 0 before the unsigned cast, so it cannot wrap to a
        // huge number.
        result.related_files.push_back(
            {row.path, static_cast<std::uint64_t>(std::max<std::int64_t>(row.edge_count, 0))});
    }
}

Result<PipelineResult> run_pipeline(GraphDB& db, SearchEngine& search, const IndexedTrees& trees,
                                    const PipelineRequest& request) {
    auto result = rank_pivot_files(db, search, trees, request);
    // Related files are only added to a successful ranking, and their own failure never turns the
    // result into an error.
    if (result) add_related_files(db, *result);
    return result;
}

}  // namespace vesk
