#include "mcp/server.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "mcp/method_table.hpp"

namespace vesk {

namespace {

enum class ReadOutcome { Line, End };

// Reads from standard input up to and including the next line feed, or to the end of input.
class LineReader {
public:
    Result<ReadOutcome> read_line(std::string& line) {
        line.clear();
        while (true) {
            const auto newline = buffer_.find('\n', scan_from_);
            if (newline != std::string::npos) {
                line.assign(buffer_, 0, newline + 1);
                buffer_.erase(0, newline + 1);
                scan_from_ = 0;
                return ReadOutcome::Line;
            }
            scan_from_ = buffer_.size();
            auto more = fill();
            if (!more) return fail(more.error());
            if (!*more) {
                if (buffer_.empty()) return ReadOutcome::End;
                line.swap(buffer_);
                buffer_.clear();
                scan_from_ = 0;
                return ReadOutcome::Line;
            }
        }
    }

private:
    // Appends what one read delivers; false at the end of input.
    Result<bool> fill() {
        char chunk[65536];
        while (true) {
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(got));
                return true;
            }
            if (got == 0) return false;
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == EBADF) return false;
            return fail(os_error_text(errno));
        }
    }

    std::string buffer_;
    std::size_t scan_from_ = 0;
};

Json parse_error_reply() {
    return Json{{"error", {{"code", -32700}, {"message", "Parse error"}}}, {"jsonrpc", "2.0"}};
}

Json error_reply(const Json& id, const std::string& message) {
    return Json{{"error", {{"code", -32603}, {"data", message}, {"message", "Internal error"}}},
                {"id", id},
                {"jsonrpc", "2.0"}};
}

Json success_reply(const Json& id, Json result) {
    return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

// A handler fault must not take the daemon down; it is answered like any failure.
Result<Json> run_handler(AppState& state, std::string_view method, const Json& params) {
    try {
        return dispatch_method(state, method, params);
    } catch (const std::exception& fault) {
        return fail("Internal fault in {}: {}", method, fault.what());
    }
}

// Answers one line; returns nullopt when the line gets no reply.
std::optional<Json> answer_line(AppState& state, std::string_view line) {
    auto request = parse_json(line);
    if (!request) return parse_error_reply();
    const Json* id = json_member(*request, "id");
    if (id == nullptr || id->is_null()) return std::nullopt;
    const std::string method = json_string_member(*request, "method").value_or("");
    const Json* params = json_member(*request, "params");
    auto result = run_handler(state, method, params != nullptr ? *params : Json());
    if (!result) return error_reply(*id, result.error().message());
    return success_reply(*id, std::move(*result));
}

std::string_view strip_line_end(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::optional<std::string> answer_request_line(AppState& state, std::string_view line) {
    auto reply = answer_line(state, line);
    if (!reply) return std::nullopt;
    return dump_json(*reply);
}

Status run_mcp_server(AppState& state) {
    LineReader reader;
    std::string raw;
    while (true) {
        auto outcome = reader.read_line(raw);
        if (!outcome) return fail(outcome.error());
        if (*outcome == ReadOutcome::End) return {};
        if (!is_valid_utf8(raw)) return fail("stream did not contain valid UTF-8");
        const std::string_view line = strip_line_end(raw);
        if (line.empty()) continue;
        auto reply = answer_request_line(state, line);
        if (!reply) continue;
        if (auto written = write_all(STDOUT_FILENO, *reply + "\n"); !written) return written;
    }
}

}  // namespace vesk
