#include "mcp/server.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/child_process.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "mcp/method_table.hpp"
#include "mcp/reply_envelope.hpp"
#include "mcp/reply_effects.hpp"
#include "mcp/reply_size.hpp"

namespace vesk {

namespace {

enum class ReadOutcome { Line, End };

// Reads from standard input up to and including the next line feed, or to the end of input. A line
// that took several reads is handed over without a copy; the bytes after its line feed stay here.
class LineReader {
public:
    Result<ReadOutcome> read_line(std::string& line) {
        line.clear();
        while (true) {
            const auto newline = buffer_.find('\n', scan_from_);
            if (newline != std::string::npos) {
                take_line(line, newline + 1);
                return ReadOutcome::Line;
            }
            compact();
            scan_from_ = buffer_.size();
            auto more = fill();
            if (!more) return fail(more.error());
            if (!*more) {
                if (buffer_.empty()) return ReadOutcome::End;
                take_line(line, buffer_.size());
                return ReadOutcome::Line;
            }
        }
    }

private:
    static constexpr std::size_t kChunk = 65536;

    // Moves the bytes [start_, end) into `line`.
    void take_line(std::string& line, std::size_t end) {
        if (start_ == 0 && end > kChunk) {
            // A line that took several reads begins the buffer: hand the buffer over and keep only
            // the rest of the last read, at most one chunk.
            std::string rest(buffer_, end);
            line.swap(buffer_);
            line.resize(end);
            buffer_ = std::move(rest);
            scan_from_ = 0;
            return;
        }
        line.assign(buffer_, start_, end - start_);
        start_ = end;
        scan_from_ = end;
    }

    void compact() {
        if (start_ == 0) return;
        buffer_.erase(0, start_);
        scan_from_ -= start_;
        start_ = 0;
    }

    // Appends what one read delivers; false at the end of input.
    Result<bool> fill() {
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + kChunk);
        while (true) {
            const ssize_t got = ::read(STDIN_FILENO, buffer_.data() + old_size, kChunk);
            if (got >= 0) buffer_.resize(old_size + static_cast<std::size_t>(got));
            if (got > 0) return true;
            if (got == 0) return false;
            if (errno == EINTR) continue;
            buffer_.resize(old_size);
            if (errno == EPIPE || errno == EBADF) return false;
            return fail(os_error_text(errno));
        }
    }

    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t scan_from_ = 0;
};

Json parse_error_reply() {
    return Json{{"error", {{"code", -32700}, {"message", "Parse error"}}}, {"jsonrpc", "2.0"}};
}

Json error_reply(const Json& id, std::string message) {
    return Json{{"error", {{"code", -32603}, {"data", std::move(message)}, {"message", "Internal error"}}},
                {"id", id},
                {"jsonrpc", "2.0"}};
}

// The members the loop reads, moved out of the parsed line: a long method or params is held once,
// not copied again for the handler.
struct Request {
    Json id;
    std::string method;
    Json params;
};

// nullopt when the value is no object or its id is absent or null: such a message gets no reply.
std::optional<Request> take_request(Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = value.find("id");
    if (id == value.end() || id->is_null()) return std::nullopt;
    Request request{std::move(*id), "", Json()};
    if (auto method = value.find("method"); method != value.end() && method->is_string()) {
        request.method = std::move(method->get_ref<std::string&>());
    }
    if (auto params = value.find("params"); params != value.end()) request.params = std::move(*params);
    return request;
}

// The line feed that ends the line counts too.
bool fits_reply_line(const std::string& reply) { return reply.size() < kMaxReplyLineBytes; }

// Runs the handler and writes its reply. What the handler records (counters, session memory)
// stands for a reply that is sent, so it is kept only when the reply fits a line. A fault of any
// of these, such as text that cannot be written as JSON, is answered like any failure instead of
// taking the daemon down.
std::string reply_of_handler(AppState& state, const Request& request) {
    HeldReplyEffects effects;
    try {
        auto result = dispatch_method(state, request.method, request.params);
        std::string reply = result ? dump_json(success_reply(request.id, std::move(*result)))
                                   : dump_json(error_reply(request.id, std::move(result).error().message()));
        if (fits_reply_line(reply)) effects.release();
        return reply;
    } catch (const std::exception& fault) {
        // The fault's text may quote bytes of a path or a file; the reply must stay valid JSON.
        const std::string text = to_utf8_lossy(fault.what());
        return dump_json(error_reply(request.id, fmt::format("Internal fault in {}: {}", request.method, text)));
    }
}

// What the request asked for, as a refused reply names it: the tool of a tools/call, else the method.
std::string_view asked_name(const Request& request) {
    if (request.method != "tools/call" || !request.params.is_object()) return request.method;
    auto name = request.params.find("name");
    if (name == request.params.end() || !name->is_string()) return request.method;
    return name->get_ref<const std::string&>();
}

// A reply line longer than the host reads would cost the host its connection: such a reply is
// answered with a failure that says how to ask for less.
std::string answer_request(AppState& state, const Request& request) {
    std::string reply = reply_of_handler(state, request);
    if (fits_reply_line(reply)) return reply;
    std::string message = reply_too_large_message(asked_name(request), reply.size() + 1);
    // Freed before the refusal is written, so that a long reply is not held twice.
    std::string().swap(reply);
    reply = dump_json(error_reply(request.id, message));
    if (fits_reply_line(reply)) return reply;
    // Only an id of megabytes is left to make it too long; a reply without it still reaches the host.
    return dump_json(error_reply(Json(), std::move(message)));
}

// A line buffer that grew past this is freed once the line is parsed, so a long line costs its
// memory only while its tree is built, not for the rest of the session.
constexpr std::size_t kKeptLineCapacity = std::size_t{1} << 20;

std::string_view strip_line_end(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::optional<std::string> answer_parsed_line(AppState& state, Result<Json> value) {
    if (!value) return dump_json(parse_error_reply());
    auto request = take_request(*value);
    if (!request) return std::nullopt;
    return answer_request(state, *request);
}

}  // namespace

std::optional<std::string> answer_request_line(AppState& state, std::string_view line) {
    return answer_parsed_line(state, parse_json(line));
}

Status run_mcp_server(AppState& state) {
    // Requests are answered one at a time, so a child that a handler waits for holds up the loop;
    // once the host has closed standard input, such a child must not keep the daemon from ending.
    end_children_on_hang_up(STDIN_FILENO);
    LineReader reader;
    std::string raw;
    while (true) {
        auto outcome = reader.read_line(raw);
        if (!outcome) return fail(outcome.error());
        if (*outcome == ReadOutcome::End) return {};
        if (!is_valid_utf8(raw)) return fail("stream did not contain valid UTF-8");
        const std::string_view line = strip_line_end(raw);
        if (line.empty()) continue;
        auto value = parse_json(line);
        if (raw.capacity() > kKeptLineCapacity) std::string().swap(raw);
        auto reply = answer_parsed_line(state, std::move(value));
        if (!reply) continue;
        reply->push_back('\n');
        if (auto written = write_all(STDOUT_FILENO, *reply); !written) return written;
    }
}

}  // namespace vesk
