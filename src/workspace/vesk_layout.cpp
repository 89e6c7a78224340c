/*
 * Builds the paths of the daemon's own files by joining fixed names to <root>/.vesk, and opens
 * that folder through OpenFolder. Every path function goes through vesk_path; the history log path
 * adds the month's file name to the history folder.
 */
#include "workspace/vesk_layout.hpp"

#include "base/fs.hpp"

namespace vesk {

std::string vesk_path(std::string_view workspace_root, std::string_view name) {
    const std::string folder = join_path(workspace_root, ".vesk");
    // An empty name gives the folder itself, which is what the two open functions pass.
    return name.empty() ? folder : join_path(folder, name);
}

Result<OpenFolder> open_vesk_folder(std::string_view workspace_root, bool create) {
    // `create` is passed through unchanged, so whether the folder is made is left to
    // OpenFolder::open.
    return OpenFolder::open(vesk_path(workspace_root), create);
}

Result<std::optional<OpenFolder>> open_vesk_folder_if_present(std::string_view workspace_root) {
    return OpenFolder::open_if_present(vesk_path(workspace_root));
}

// The month is put in as given, with no check, so its text becomes part of the file name.
std::string history_log_name(std::string_view month) { return fmt::format("log-{}.jsonl", month); }

std::string config_file_path(std::string_view workspace_root) { return vesk_path(workspace_root, kConfigFileName); }

std::string index_database_path(std::string_view workspace_root) {
    return vesk_path(workspace_root, kIndexDatabaseName);
}

std::string indexing_lock_path(std::string_view workspace_root) {
    return vesk_path(workspace_root, kIndexingLockName);
}

std::string session_memory_path(std::string_view workspace_root) {
    return vesk_path(workspace_root, kSessionMemoryName);
}

std::string history_directory(std::string_view workspace_root) {
    return vesk_path(workspace_root, kHistoryFolderName);
}

std::string history_log_path(std::string_view workspace_root, std::string_view month) {
    return join_path(history_directory(workspace_root), history_log_name(month));
}

}  // namespace vesk
