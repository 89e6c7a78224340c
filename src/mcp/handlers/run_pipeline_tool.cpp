#include "mcp/handlers/run_pipeline_tool.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/file_read.hpp"
#include "base/fs.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "graph/counters.hpp"
#include "graph/pipeline_queries.hpp"
#include "compress/compression.hpp"
#include "pipeline/budget.hpp"
#include "pipeline/candidates.hpp"
#include "pipeline/rules.hpp"
#include "session/session_memory.hpp"

namespace vesk {

namespace {

constexpr std::uint64_t kCharsPerToken = 4;

struct PipelineArguments {
    std::string task;
    std::uint64_t budget = 0;
    bool include_content = false;
    std::optional<std::int64_t> explicit_level;
};

// The per-file objects of the kept files and what they add up to.
struct PivotFiles {
    Json objects = Json::array();
    std::uint64_t total_tokens = 0;
    bool rules_applied = false;
};

Result<PipelineArguments> read_pipeline_arguments(const Json& args, const std::string& workspace_root) {
    auto task = json_string_member(args, "task");
    if (!task) return fail("Missing 'task' parameter");
    PipelineArguments arguments;
    arguments.task = std::move(*task);
    const Json* max_tokens = json_member(args, "max_tokens");
    const std::optional<std::uint64_t> budget = max_tokens ? json_unsigned(*max_tokens) : std::nullopt;
    arguments.budget = budget ? *budget : read_default_budget_tokens(workspace_root);
    const Json* include_content = json_member(args, "include_content");
    arguments.include_content = include_content && include_content->is_boolean() && include_content->get<bool>();
    if (const Json* level = json_member(args, "compression_level")) {
        arguments.explicit_level = json_integer_in_range(*level, std::numeric_limits<std::int64_t>::min(),
                                                         std::numeric_limits<std::int64_t>::max());
    }
    return arguments;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
    return sum;
}

std::int64_t saturating_signed(std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// The file's text compressed at its level, or nothing when it is no readable UTF-8 regular
// file: it may have been deleted, or replaced by a FIFO, since it was indexed.
std::optional<std::string> read_file_content(const std::string& workspace_root, const std::string& path,
                                             const PathLanguages& languages, std::int64_t level) {
    auto text = read_file_bytes(join_path(workspace_root, path));
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    const auto language = languages.find(path);
    const std::string_view key = language == languages.end() ? std::string_view() : std::string_view(language->second);
    return compress_content(*text, key, to_compression_level(level));
}

PivotFiles build_pivot_files(const std::vector<PivotCandidate>& kept, const PipelineCandidates& found,
                             const PipelineArguments& arguments, const std::string& workspace_root,
                             std::int64_t global_level) {
    const CompressionRules rules = read_compression_rules(workspace_root);
    PivotFiles files;
    for (const auto& candidate : kept) {
        const FileLevel level = resolve_file_level(candidate.path, rules, global_level);
        files.rules_applied = files.rules_applied || level.set_by_rule;
        const std::uint64_t tokens = factored_tokens(candidate.tokens, level.level);
        Json object = {{"path", candidate.path}, {"symbols", candidate.symbols}, {"tokens", tokens}};
        if (found.changed_paths.contains(candidate.path)) object["git_diff"] = true;
        if (arguments.include_content) {
            if (auto content = read_file_content(workspace_root, candidate.path, found.languages, level.level)) {
                object["content"] = std::move(*content);
            }
        }
        files.objects.push_back(std::move(object));
        files.total_tokens = saturating_add(files.total_tokens, tokens);
    }
    return files;
}

std::uint64_t read_full_workspace_tokens(GraphDB& db, std::uint64_t total_tokens) {
    auto chars = get_total_char_count(db);
    if (!chars) return saturating_add(total_tokens, 1);
    return static_cast<std::uint64_t>(*chars) / kCharsPerToken;
}

std::vector<std::string> sorted_unique(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

void record_call(AppState& state, const PipelineArguments& arguments, PipelineCandidates& found,
                 std::uint64_t total_tokens, std::uint64_t saved) {
    if (auto recorded = record_tool_call(*state.db, saturating_signed(total_tokens), saturating_signed(saved));
        !recorded) {
        log::warn(log::kTargetMcp, "record_tool_call failed in run_pipeline: {}", recorded.error().message());
    }
    if (auto recorded = record_mcp_call(state.workspace_root, state.session_id, arguments.task,
                                        sorted_unique(std::move(found.symbol_names)),
                                        sorted_unique(std::move(found.file_paths)), total_tokens);
        !recorded) {
        log::warn(log::kTargetMcp, "record_mcp_call failed in run_pipeline: {}", recorded.error().message());
    }
}

Json count_file_types(const std::vector<PivotCandidate>& kept) {
    Json types = Json::object();
    for (const auto& candidate : kept) {
        Json& count = types[file_type_key(candidate.path)];
        count = (count.is_null() ? 0 : count.get<std::uint64_t>()) + 1;
    }
    return types;
}

// Files the store cannot relate are left out quietly: the list is a hint, not part of the answer.
Json find_related_files(GraphDB& db, const std::vector<PivotCandidate>& kept) {
    Json related = Json::array();
    if (kept.empty()) return related;
    std::vector<std::string> paths;
    for (const auto& candidate : kept) paths.push_back(candidate.path);
    auto rows = get_related_files(db, paths);
    if (!rows) return related;
    for (const auto& row : *rows) {
        related.push_back(
            {{"path", row.path}, {"edge_count", static_cast<std::uint64_t>(std::max<std::int64_t>(row.edge_count, 0))}});
    }
    return related;
}

}  // namespace

Result<Json> handle_run_pipeline(McpServer& server, const Json& args) {
    AppState& state = *server.state;
    auto arguments = read_pipeline_arguments(args, state.workspace_root);
    if (!arguments) return fail(arguments.error());
    auto found = collect_pivot_candidates(state, arguments->task);
    if (!found) return fail(found.error());

    const LevelChoice choice = select_compression_level(found->candidates, arguments->budget, arguments->explicit_level);
    const std::vector<PivotCandidate> kept = pack_pivot_files(found->candidates, choice.level, arguments->budget);
    PivotFiles files = build_pivot_files(kept, *found, *arguments, state.workspace_root, choice.level);
    const std::uint64_t full_workspace_tokens = read_full_workspace_tokens(*state.db, files.total_tokens);
    const std::uint64_t saved =
        full_workspace_tokens > files.total_tokens ? full_workspace_tokens - files.total_tokens : 0;
    record_call(state, *arguments, *found, files.total_tokens, saved);

    Json coverage = {{"indexed_doc_files", found->coverage.indexed_doc_files},
                     {"bm25_hits", found->coverage.bm25_hits},
                     {"git_diff_boosted", found->coverage.git_diff_boosted},
                     {"pivot_file_types", count_file_types(kept)}};
    return Json{{"task", arguments->task},
                {"pivot_files", std::move(files.objects)},
                {"related_files", find_related_files(*state.db, kept)},
                {"total_tokens", files.total_tokens},
                {"max_tokens", arguments->budget},
                {"compression_level_applied", choice.level},
                {"compression_rules_applied", files.rules_applied},
                {"budget_exceeded_by_rules", files.rules_applied && files.total_tokens > arguments->budget},
                {"budget_adjusted", choice.budget_adjusted},
                {"savings", format_savings(saved, full_workspace_tokens)},
                {"full_workspace_tokens", full_workspace_tokens},
                {"estimated_cost", format_estimated_cost(files.total_tokens)},
                {"coverage", std::move(coverage)}};
}

}  // namespace vesk
