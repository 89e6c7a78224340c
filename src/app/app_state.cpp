#include "app/app_state.hpp"

#include <chrono>
#include <cstdlib>

#include "base/fs.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

std::optional<std::string> unicode_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string resolve_workspace_root() {
    if (auto root = unicode_env("VESK_WORKSPACE_ROOT")) return *root;
    if (auto root = unicode_env("WORKSPACE_ROOT")) return *root;
    return ".";
}

std::string vesk_path(const std::string& workspace_root, std::string_view name) {
    const std::string dir = join_path(filesystem_root(workspace_root), ".vesk");
    return name.empty() ? dir : join_path(dir, name);
}

std::string new_session_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis < 0 ? "0" : std::to_string(millis);
}

Result<std::shared_ptr<AppState>> AppState::create(const std::string& workspace_root, std::size_t parse_workers) {
    if (auto created = create_dir_all(vesk_path(workspace_root)); !created) return fail(created.error());
    auto db = GraphDB::open(vesk_path(workspace_root, "index.db"));
    if (!db) return fail(db.error());
    log::info(log::kTargetDaemon, "GraphDB initialized: {}", workspace_root);
    auto search = std::make_shared<SharedSearchEngine>();
    log::info(log::kTargetDaemon, "SearchEngine initialized");
    auto state = std::make_shared<AppState>();
    state->session_id = new_session_id();
    state->workspace_root = workspace_root;
    state->db = std::move(*db);
    state->search = std::move(search);
    state->parse_workers = parse_workers;
    return state;
}

}  // namespace vesk
