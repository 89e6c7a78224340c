#include "session/history_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/logger.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/indexer.hpp"

namespace vesk {

namespace {

std::string history_directory(std::string_view workspace_root) {
    return join_path(join_path(workspace_root, ".vesk"), "history");
}

Result<std::string> format_history_line(const SessionCall& call) {
    try {
        return session_call_json(call).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
    } catch (const nlohmann::ordered_json::exception& error) {
        return fail("Failed to write history record: {}", error.what());
    }
}

std::vector<std::string> string_elements(const Json* value) {
    std::vector<std::string> texts;
    if (value == nullptr || !value->is_array()) return texts;
    for (const Json& element : *value) {
        if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return texts;
}

// One write of the whole line: a reader, or a crash, never sees two records glued together.
// A write that ends short (a full disk) is cut back so the next record starts on a fresh line.
Status append_line(int fd, std::string_view line) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
    ssize_t written;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(line.size())) return {};
    const int error_number = written < 0 ? errno : ENOSPC;
    if (written > 0 && ::ftruncate(fd, info.st_size) != 0) return fail(os_error_text(errno));
    return fail(os_error_text(error_number));
}

}  // namespace

std::string format_timestamp_ms(std::uint64_t epoch_ms) {
    const std::uint64_t days = epoch_ms / 86'400'000;
    const std::uint64_t second_of_day = (epoch_ms / 1'000) % 86'400;
    const std::uint64_t hour = second_of_day / 3'600;
    const std::uint64_t minute = (second_of_day % 3'600) / 60;

    const std::uint64_t z = days + 719'468;
    const std::uint64_t era = z / 146'097;
    const std::uint64_t doe = z % 146'097;
    const std::uint64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year, month, day, hour, minute);
}

std::string history_log_path(std::string_view workspace_root, std::uint64_t epoch_ms) {
    const std::string month = format_timestamp_ms(epoch_ms).substr(0, 7);
    return join_path(history_directory(workspace_root), "log-" + month + ".jsonl");
}

Result<std::string> append_history_record(std::string_view workspace_root, const SessionCall& call) {
    const std::string path = history_log_path(workspace_root, call.timestamp);
    if (auto created = create_dir_all(history_directory(workspace_root)); !created) return fail(created.error());
    auto line = format_history_line(call);
    if (!line) return fail(line.error());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_error_text(errno));
    Status appended = append_line(fd, *line);
    if (::close(fd) != 0 && appended) appended = fail(os_error_text(errno));
    if (!appended) return fail(appended.error());
    return path;
}

Result<Json> handle_session_log(McpServer& server, const Json& args) {
    auto request = json_string_member(args, "request");
    if (!request) return fail("Missing 'request' parameter");
    SessionCall call;
    call.query = std::move(*request);
    call.outcome = json_string_member(args, "outcome");
    call.files = string_elements(json_member(args, "files"));
    call.timestamp = current_epoch_ms();

    const AppState& state = *server.state;
    auto path = append_history_record(state.workspace_root, call);
    if (!path) return fail(path.error());

    // The entry is already safely written; an index that misses it only delays its ranking.
    Indexer indexer = create_indexer(state.workspace_root);
    if (auto indexed = index_single_file(indexer, *state.db, *path); !indexed) {
        log::info(log::kTargetMcp, "session_log: failed to index history file: {}", indexed.error().message());
    }

    Json result = Json::object();
    result["path"] = *path;
    result["status"] = "ok";
    result["timestamp"] = call.timestamp;
    return result;
}

}  // namespace vesk
