#include "session/history_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/clock.hpp"
#include "base/file_read.hpp"
#include "base/unique_fd.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

Result<std::string> format_history_line(const SessionCall& call) {
    try {
        return session_call_json(call).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
    } catch (const nlohmann::ordered_json::exception& error) {
        return fail("Failed to write history record: {}", error.what());
    }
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

// The last `length` bytes of the file, from the first line that starts within them.
Result<std::string> read_newest_lines(const RegularFile& file, std::uint64_t size, std::size_t length) {
    // One byte more tells whether the first of them starts a line.
    auto tail = file.read_at(size - length - 1, length + 1);
    if (!tail) return fail(tail.error());
    const std::size_t line_feed = tail->find('\n');
    if (line_feed == std::string::npos) return std::string();
    return tail->substr(line_feed + 1);
}

}  // namespace

Result<std::optional<std::string>> read_history_log(const OpenFolder& history, std::string_view name) {
    auto file = history.open_regular_if_present(name);
    if (!file) return fail(file.error());
    if (!*file) return std::nullopt;
    struct stat info {};
    if (::fstat((*file)->descriptor(), &info) != 0) return fail(os_error_text(errno));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    auto text = size > kHistoryLogMaxBytes ? read_newest_lines(**file, size, kHistoryLogMaxBytes)
                                           : (*file)->read_rest(kHistoryLogMaxBytes);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<std::string> append_history_record(std::string_view workspace_root, const SessionCall& call) {
    const std::string name = history_log_name(format_timestamp_ms(call.timestamp).substr(0, 7));
    auto line = format_history_line(call);
    if (!line) return fail(line.error());
    if (line->size() > kHistoryLogMaxBytes) {
        return fail("The history record takes {} bytes, more than the {} bytes a history log is read back with",
                    line->size(), kHistoryLogMaxBytes);
    }
    auto vesk = open_vesk_folder(workspace_root, true);
    if (!vesk) return fail(vesk.error());
    auto history = vesk->open_folder(kHistoryFolderName, true);
    if (!history) return fail(history.error());
    auto fd = history->open_file(name, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd) return fail(fd.error());
    Status appended = append_line(fd->get(), *line);
    if (auto closed = fd->close(); !closed && appended) appended = closed;
    if (!appended) return fail(appended.error());
    return history->path_of(name);
}

}  // namespace vesk
