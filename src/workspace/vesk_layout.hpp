#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// The daemon's own files under <root>/.vesk. Each path is the workspace root text joined with
// the names unchanged ("ws/" gives "ws/.vesk/...", "" gives ".vesk/..."), so a path the daemon
// shows or stores reads the way the root was configured.

// <root>/.vesk, or <root>/.vesk/<name> for a non-empty `name`.
std::string vesk_path(std::string_view workspace_root, std::string_view name = "");

// <root>/.vesk/config.json
std::string config_file_path(std::string_view workspace_root);

// <root>/.vesk/index.db
std::string index_database_path(std::string_view workspace_root);

// <root>/.vesk/indexing.lock, held by the daemon indexing the workspace.
std::string indexing_lock_path(std::string_view workspace_root);

// <root>/.vesk/session-memory.json
std::string session_memory_path(std::string_view workspace_root);

// <root>/.vesk/history
std::string history_directory(std::string_view workspace_root);

// <root>/.vesk/history/log-<month>.jsonl, for a month written "YYYY-MM".
std::string history_log_path(std::string_view workspace_root, std::string_view month);

}  // namespace vesk
