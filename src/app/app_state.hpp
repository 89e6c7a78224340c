#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/index_passes.hpp"
#include "base/error.hpp"
#include "graph/graph_db.hpp"
#include "search/search_engine.hpp"
#include "workspace/indexed_trees.hpp"

namespace vesk {

// The shared application state, built once at start-up and never changed afterwards.
struct AppState {
    std::string session_id;
    // The root text exactly as taken from the environment, for logs and replies.
    std::string workspace_root;
    // The configuration's additional paths as read at start-up, whose trees share the index.
    std::vector<std::string> additional_paths;
    std::shared_ptr<GraphDB> db;
    std::shared_ptr<SearchEngine> search;
    // The threads a whole-tree pass reads and parses files on: the runtime's worker count.
    std::size_t parse_workers = 1;
    // Whole-tree passes take turns: the start-up task's and forceReindex's.
    IndexPasses passes;

    // Creates <root>/.vesk, opens the store and creates the empty search engine.
    static Result<std::shared_ptr<AppState>> create(const std::string& workspace_root, std::size_t parse_workers = 1);

    // The trees the stored paths name files of, resolved now: the root, then the additional paths.
    IndexedTrees indexed_trees() const { return IndexedTrees(workspace_root, additional_paths); }
};

// VESK_WORKSPACE_ROOT, else WORKSPACE_ROOT, else "."; a value that is not valid UTF-8 counts as unset.
std::string resolve_workspace_root();

}  // namespace vesk
