/*
 * Gathers past calls from the session memory file and from every .jsonl log in the history folder,
 * sorts them newest first, keeps those whose query or outcome contains the search
 * (case-insensitively) up to the request's limit, and writes them as a Markdown list. Unreadable
 * sources are skipped, with a warning only when the reading itself fails, so the recall shows what
 * it could read rather than failing.
 */
#include "session/recall.hpp"

#include <algorithm>
#include <iterator>
#include <memory>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "base/open_folder.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "session/history_log.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

// Longer symbol and file lists show only this many names, then a count of the rest.
constexpr std::size_t kNamesShown = 5;

// "a.b.jsonl" matches by its last dot; ".jsonl" does not, since a dot at the start leaves no name
// before it.
bool has_jsonl_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "jsonl";
}

// What recall cannot read is passed over; what it refuses to read (a link, another kind of
// entry, a file past its cap) is also said, since the recall then shows less than is there.
void warn_passed_over(const Error& error) {
    log::warn(log::kTargetMcp, "session_recall passed over a file: {}", error.message());
}

// An absent memory file adds nothing, and one that does not read as session memory is dropped
// without a warning.
void gather_memory_calls(const OpenFolder& vesk, std::vector<SessionCall>& calls) {
    auto text = vesk.read_file_if_present(kSessionMemoryName, kSessionMemoryMaxBytes);
    if (!text) return warn_passed_over(text.error());
    if (!*text) return;
    auto memory = read_session_memory(**text);
    if (!memory) return;
    for (Session& session : memory->sessions) {
        std::move(session.calls.begin(), session.calls.end(), std::back_inserter(calls));
    }
}

// A log that is not valid UTF-8 is skipped whole; blank lines and single lines that do not read as
// a call are skipped one by one.
void gather_log_calls(const OpenFolder& history, const std::string& name, std::vector<SessionCall>& calls) {
    auto text = read_history_log(history, name);
    if (!text) return warn_passed_over(text.error());
    if (!*text || !is_valid_utf8(**text)) return;
    for (std::string_view line : split_lines(**text)) {
        if (trim_white_space(line).empty()) continue;
        if (auto call = read_session_call(line)) calls.push_back(std::move(*call));
    }
}

void gather_history_calls(const OpenFolder& vesk, std::vector<SessionCall>& calls) {
    auto history = vesk.open_folder_if_present(kHistoryFolderName);
    if (!history) return warn_passed_over(history.error());
    if (!*history) return;
    auto names = (*history)->list();
    if (!names) return;
    for (const std::string& name : *names) {
        if (has_jsonl_extension(name)) gather_log_calls(**history, name, calls);
    }
}

// `search` must already be lower case, as recall_session_calls makes it; a call without an outcome
// matches only by its query.
bool matches(const SessionCall& call, const std::optional<std::string>& search) {
    if (!search) return true;
    if (to_lower_case(call.query).find(*search) != std::string::npos) return true;
    return call.outcome && to_lower_case(*call.outcome).find(*search) != std::string::npos;
}

void append_entry(std::string& text, const SessionCall& call) {
    text += fmt::format("- `{}` **Query**: \"{}\" (Tokens: {}){}\n", format_timestamp_ms(call.timestamp), call.query,
                        call.tokens, call.stale ? " [Stale]" : "");
    if (call.outcome && !call.outcome->empty()) text += fmt::format("  - **Outcome**: {}\n", *call.outcome);
    if (!call.symbols.empty()) text += fmt::format("  - **Symbols**: {}\n", format_name_list(call.symbols));
    if (!call.files.empty()) text += fmt::format("  - **Files**: {}\n", format_name_list(call.files));
}

}  // namespace

std::vector<SessionCall> recall_session_calls(std::string_view workspace_root, const RecallRequest& request) {
    std::optional<std::string> search;
    if (request.query) search = to_lower_case(*request.query);
    std::vector<SessionCall> calls;
    auto vesk = open_vesk_folder_if_present(workspace_root);
    if (!vesk) {
        warn_passed_over(vesk.error());
    } else if (*vesk) {
        gather_memory_calls(**vesk, calls);
        gather_history_calls(**vesk, calls);
    }
    // Stable, so among equal timestamps memory calls stay ahead of log calls, and log calls keep
    // the folder's listing order.
    std::stable_sort(calls.begin(), calls.end(),
                     [](const SessionCall& a, const SessionCall& b) { return a.timestamp > b.timestamp; });

    std::vector<SessionCall> recalled;
    for (SessionCall& call : calls) {
        if (!matches(call, search)) continue;
        // Checked before adding, so the result never passes the limit; a limit of 0 gives no
        // calls.
        if (recalled.size() == request.limit) break;
        recalled.push_back(std::move(call));
    }
    return recalled;
}

// `searched` only picks which message an empty recall shows.
std::string format_session_recall(const std::vector<SessionCall>& calls, bool searched) {
    std::string text = "### Session Recall\n\n";
    for (const SessionCall& call : calls) append_entry(text, call);
    if (calls.empty()) {
        text += searched ? "No matching past invocations found for the query." : "No past invocations recorded.";
    }
    return text;
}

std::string format_name_list(const std::vector<std::string>& names) {
    std::string text;
    const std::size_t shown = std::min(names.size(), kNamesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("`{}`", names[i]);
    }
    // With seven names, five are shown, followed by " … (+2 more)".
    if (names.size() > kNamesShown) text += fmt::format(" \u2026 (+{} more)", names.size() - kNamesShown);
    return text;
}

}  // namespace vesk
