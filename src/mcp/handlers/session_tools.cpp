/*
 * Serves the session_log and session_recall tools over the workspace's history. session_log reads
 * the request, outcome and files from the arguments, stamps the current time, and appends the
 * record with append_history_record. It then indexes the log file whose path that append returns,
 * so the new entry can be ranked; only the append can fail the call. session_recall turns the
 * optional query and limit into a RecallRequest and returns the recalled calls formatted as one
 * Markdown string.
 */
#include "mcp/handlers/session_tools.hpp"

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/indexer.hpp"
#include "session/history_log.hpp"
#include "session/recall.hpp"

namespace vesk {

namespace {

// A missing or non-array member gives an empty list rather than a failure, and non-string elements
// are dropped, so ["a", 3] yields {"a"}.
std::vector<std::string> string_elements(const Json* value) {
    std::vector<std::string> texts;
    if (value == nullptr || !value->is_array()) return texts;
    for (const Json& element : *value) {
        if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return texts;
}

// Only "request" is required; the timestamp is taken here, before the write, and is the one
// returned in the reply.
Result<SessionCall> read_log_arguments(const Json& args) {
    auto request = json_string_member(args, "request");
    if (!request) return fail("Missing 'request' parameter");
    SessionCall call;
    call.query = std::move(*request);
    call.outcome = json_string_member(args, "outcome");
    call.files = string_elements(json_member(args, "files"));
    call.timestamp = current_epoch_ms();
    return call;
}

RecallRequest read_recall_arguments(const Json& args) {
    RecallRequest request;
    request.query = json_string_member(args, "query");
    // A limit that is present but not an unsigned integer, such as -1 or "ten", falls back to
    // kDefaultRecallLimit.
    if (const Json* value = json_member(args, "limit")) request.limit = json_unsigned(*value).value_or(kDefaultRecallLimit);
    return request;
}

}  // namespace

Result<Json> handle_session_log(AppState& state, const Json& args) {
    auto call = read_log_arguments(args);
    if (!call) return fail(call.error());
    // A failed write fails the call before any indexing is tried.
    auto path = append_history_record(state.workspace_root, *call);
    if (!path) return fail(path.error());

    // The entry is already safely written; an index that misses it only delays its ranking.
    Indexer indexer = create_indexer(state.workspace_root);
    if (auto indexed = index_single_file(indexer, *state.db, *path); !indexed) {
        log::info(log::kTargetMcp, "session_log: failed to index history file: {}", indexed.error().message());
    }

    Json result = Json::object();
    result["path"] = *path;
    result["status"] = "ok";
    result["timestamp"] = call->timestamp;
    return result;
}

// Whether a query was given is passed on, so the formatting can differ for filtered results.
Result<Json> handle_session_recall(AppState& state, const Json& args) {
    const RecallRequest request = read_recall_arguments(args);
    return Json(format_session_recall(recall_session_calls(state.workspace_root, request), request.query.has_value()));
}

}  // namespace vesk
