/*
 * Reads the indexed files with their node counts, and for the overview also the index totals and
 * the exported symbols, then hands them to the report builders along with the room a reply line
 * has. Only the overview is accounted.
 */
#include "mcp/handlers/overview_tools.hpp"

#include <string>
#include <utility>
#include <vector>

#include "graph/counters.hpp"
#include "graph/file_queries.hpp"
#include "graph/node_queries.hpp"
#include "mcp/handlers/overview_report.hpp"
#include "mcp/tool_accounting.hpp"

namespace vesk {

namespace {

CountedFiles count_symbols(std::vector<FileRow> files, const SymbolCounts& counts) {
    CountedFiles counted;
    counted.reserve(files.size());
    for (FileRow& file : files) {
        const auto found = counts.find(file.id);
        // A file with no entry in the counts gets 0, and the files keep their order.
        const std::int64_t count = found == counts.end() ? 0 : found->second;
        counted.emplace_back(std::move(file), count);
    }
    return counted;
}

Result<CountedFiles> read_counted_files(GraphDB& db) {
    auto files = get_all_files(db);
    if (!files) return fail(files.error());
    auto counts = get_symbol_counts(db);
    if (!counts) return fail(counts.error());
    return count_symbols(std::move(*files), *counts);
}

}  // namespace

Result<Json> handle_list_indexed_files(AppState& state, AnswerWrap wrap) {
    auto files = read_counted_files(*state.db);
    if (!files) return fail(files.error());
    // This answer is fitted as a JSON value and is not accounted.
    return build_indexed_files_list(*files, ReplyRoom(wrap, AnswerKind::JsonValue));
}

Result<Json> handle_get_project_overview(AppState& state, AnswerWrap wrap) {
    GraphDB& db = *state.db;
    auto counts = get_index_counts(db);
    if (!counts) return fail(counts.error());
    auto files = read_counted_files(db);
    if (!files) return fail(files.error());
    auto exported = get_exported_symbols(db);
    if (!exported) return fail(exported.error());

    const OverviewInputs inputs{*counts, std::move(*files), std::move(*exported)};
    std::string text = build_project_overview(inputs, ReplyRoom(wrap, AnswerKind::Text));
    // The text is accounted before it is moved into the reply, so the count covers the possibly
    // shortened report that is actually sent.
    account_output(db, "get_project_overview", text);
    return Json(std::move(text));
}

}  // namespace vesk
