/*
 * Picks the workspace root from the environment and builds the shared state from it: it opens
 * (creating if absent) the .vesk folder under the root, opens the graph database inside that
 * folder, and creates an empty search engine. A failure to open either the folder or the database
 * returns its error before any state is made. Otherwise the state gets a new session id, the root
 * text as given, the store, the engine and the parse worker count.
 */
#include "app/app_state.hpp"

#include <cstdlib>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

std::optional<std::string> unicode_env(const char* name) {
    const char* value = std::getenv(name);
    // Unset and non-UTF-8 values both give nullopt, so resolve_workspace_root falls through to the
    // next variable.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string resolve_workspace_root() {
    if (auto root = unicode_env("VESK_WORKSPACE_ROOT")) return *root;
    if (auto root = unicode_env("WORKSPACE_ROOT")) return *root;
    return ".";
}

Result<std::shared_ptr<AppState>> AppState::create(const std::string& workspace_root, std::size_t parse_workers) {
    // The folder and store open under the filesystem form of the root, while the state keeps the
    // text exactly as it was given.
    const std::string root = filesystem_root(workspace_root);
    auto folder = open_vesk_folder(root, true);
    if (!folder) return fail(folder.error());
    auto db = GraphDB::open_in(*folder, std::string(kIndexDatabaseName));
    if (!db) return fail(db.error());
    log::info(log::kTargetDaemon, "GraphDB initialized: {}", workspace_root);
    auto search = std::make_shared<SearchEngine>();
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
