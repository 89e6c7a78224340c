#include "workspace/vesk_layout.hpp"

#include "base/fs.hpp"

namespace vesk {

std::string vesk_path(std::string_view workspace_root, std::string_view name) {
    const std::string folder = join_path(workspace_root, ".vesk");
    return name.empty() ? folder : join_path(folder, name);
}

std::string config_file_path(std::string_view workspace_root) { return vesk_path(workspace_root, "config.json"); }

std::string index_database_path(std::string_view workspace_root) { return vesk_path(workspace_root, "index.db"); }

std::string indexing_lock_path(std::string_view workspace_root) {
    return vesk_path(workspace_root, "indexing.lock");
}

std::string session_memory_path(std::string_view workspace_root) {
    return vesk_path(workspace_root, "session-memory.json");
}

std::string history_directory(std::string_view workspace_root) { return vesk_path(workspace_root, "history"); }

std::string history_log_path(std::string_view workspace_root, std::string_view month) {
    return join_path(history_directory(workspace_root), "log-" + std::string(month) + ".jsonl");
}

}  // namespace vesk
