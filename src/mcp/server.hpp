#pragma once

#include <memory>

#include "app/app_state.hpp"
#include "base/error.hpp"

namespace vesk {

// The protocol server object; every handler reaches the shared state through it.
struct McpServer {
    std::shared_ptr<AppState> state;
};

// Reads newline-delimited JSON-RPC requests from standard input and answers each with one line
// on standard output. Succeeds at the end of input; fails on a read, UTF-8, write or flush error.
Status run_mcp_server(McpServer& server);

}  // namespace vesk
