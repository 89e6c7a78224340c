#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "base/error.hpp"

namespace vesk {

// Answers one request line (valid UTF-8, line end already removed, not empty) with the reply's
// JSON text, without a line feed; nullopt when the line is a notification and gets no reply.
std::optional<std::string> answer_request_line(AppState& state, std::string_view line);

// Reads newline-delimited JSON-RPC requests from standard input and answers each with one line
// on standard output. Succeeds at the end of input; fails on a read, UTF-8, write or flush error.
Status run_mcp_server(AppState& state);

}  // namespace vesk
