#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/open_folder.hpp"

namespace vesk {

// The entries of the .vesk folder, by name within it.
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kIgnoreFileName = "ignore";
inline constexpr std::string_view kIndexDatabaseName = "index.db";
inline constexpr std::string_view kIndexingLockName = "indexing.lock";
inline constexpr std::string_view kSessionMemoryName = "session-memory.json";
inline constexpr std::string_view kHistoryFolderName = "history";

// The most the daemon reads of each file there: far more than it writes or a person edits, far
// less than a file shipped to exhaust memory. A longer file counts as unreadable.
inline constexpr std::size_t kConfigFileMaxBytes = std::size_t{1} << 20;
inline constexpr std::size_t kIgnoreFileMaxBytes = std::size_t{1} << 20;
inline constexpr std::size_t kSessionMemoryMaxBytes = std::size_t{64} << 20;
inline constexpr std::size_t kHistoryLogMaxBytes = std::size_t{16} << 20;

// The folder <root>/.vesk, made first (with the folders above it) when `create` is set. It must be
// a folder of its own, not a link: anything else fails with "Refused <root>/.vesk: it is <kind>,
// not a folder". The daemon reaches every file there through it (OpenFolder), never through a link.
Result<OpenFolder> open_vesk_folder(std::string_view workspace_root, bool create);
// Like open_vesk_folder without `create`, but a missing folder gives nullopt.
Result<std::optional<OpenFolder>> open_vesk_folder_if_present(std::string_view workspace_root);

// "log-<month>.jsonl", the history log of a month written "YYYY-MM".
std::string history_log_name(std::string_view month);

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
