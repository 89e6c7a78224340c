/*
 * Turns the tool's arguments into a pipeline request, ranks pivot files through the store and the
 * search engine, accounts and remembers the call, and then shapes the result into one JSON object.
 * Related files are added to the result after accounting, and the reply is built last from the
 * result as it stands then.
 */
#include "mcp/handlers/run_pipeline_tool.hpp"

#include "base/saturating.hpp"
#include "mcp/tool_accounting.hpp"
#include "pipeline/budget.hpp"
#include "pipeline/run.hpp"

namespace vesk {

namespace {

Result<PipelineRequest> read_pipeline_arguments(const Json& args) {
    auto task = json_string_member(args, "task");
    // `task` is the only required argument; all the others are optional.
    if (!task) return fail("Missing 'task' parameter");
    PipelineRequest request;
    request.task = std::move(*task);
    // When max_tokens is present, the request holds whatever json_unsigned returns, which is empty
    // for a value it cannot read as unsigned.
    if (const Json* max_tokens = json_member(args, "max_tokens")) request.max_tokens = json_unsigned(*max_tokens);
    const Json* include_content = json_member(args, "include_content");
    // Only a JSON true turns content on; a string "true" or the number 1 leaves it off.
    request.include_content = include_content && include_content->is_boolean() && include_content->get<bool>();
    if (const Json* level = json_member(args, "compression_level")) {
        request.explicit_level = json_integer(*level);
    }
    return request;
}

Json pivot_files_json(const std::vector<PipelineFile>& files) {
    Json objects = Json::array();
    for (const PipelineFile& file : files) {
        Json object = {{"path", file.path}, {"symbols", file.symbols}, {"tokens", file.tokens}};
        // The git_diff and content keys appear only when set, so a missing key means not changed
        // or no content.
        if (file.git_changed) object["git_diff"] = true;
        if (file.content) object["content"] = *file.content;
        objects.push_back(std::move(object));
    }
    return objects;
}

Json related_files_json(const std::vector<PipelineRelatedFile>& files) {
    Json related = Json::array();
    for (const PipelineRelatedFile& file : files) related.push_back({{"path", file.path}, {"edge_count", file.edge_count}});
    return related;
}

Json coverage_json(const PipelineResult& result) {
    Json types = Json::object();
    for (const auto& [type, count] : result.pivot_file_types) types[type] = count;
    return Json{{"indexed_doc_files", result.coverage.indexed_doc_files},
                {"bm25_hits", result.coverage.bm25_hits},
                {"git_diff_boosted", result.coverage.git_diff_boosted},
                {"pivot_file_types", std::move(types)}};
}

}  // namespace

Result<Json> handle_run_pipeline(AppState& state, const Json& args) {
    auto request = read_pipeline_arguments(args);
    if (!request) return fail(request.error());
    auto result = rank_pivot_files(*state.db, *state.search, state.indexed_trees(), *request);
    if (!result) return fail(result.error());
    account_tool_call(*state.db, "run_pipeline", saturating_signed(result->total_tokens),
                      saturating_signed(result->saved_tokens));
    add_related_files(*state.db, *result);
    remember_tool_call(state, "run_pipeline", request->task, result->symbol_names, result->file_paths,
                       result->total_tokens);

    return Json{{"task", request->task},
                {"pivot_files", pivot_files_json(result->pivot_files)},
                {"related_files", related_files_json(result->related_files)},
                {"total_tokens", result->total_tokens},
                {"max_tokens", result->budget},
                {"compression_level_applied", result->compression_level},
                {"compression_rules_applied", result->rules_applied},
                {"budget_exceeded_by_rules", result->rules_applied && result->total_tokens > result->budget},
                {"budget_adjusted", result->budget_adjusted},
                {"savings", format_savings(result->saved_tokens, result->full_workspace_tokens)},
                {"full_workspace_tokens", result->full_workspace_tokens},
                {"estimated_cost", format_estimated_cost(result->total_tokens)},
                {"coverage", coverage_json(*result)}};
}

}  // namespace vesk
