/*
 * Declares the base fixture the pipeline tests share. Each test gets a fresh temporary workspace,
 * a graph database opened at the workspace's index path and an empty search engine. Helpers write
 * file rows, function nodes and call edges straight into that database. add_file must come before
 * add_edge, since edges are found through the nodes' names.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "graph/edge_writes.hpp"
#include "graph/graph_db.hpp"
#include "graph/indexing_queries.hpp"
#include "graph/node_queries.hpp"
#include "search/search_engine.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_workspace.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk::testing {

// A store and a search engine on a temporary workspace, filled by hand. git sees neither the
// user's nor the machine's configuration.
class PipelineStoreTest : public ::testing::Test {
protected:
    // Git's environment is set before any test body runs git, and GIT_CONFIG_NOSYSTEM=1 makes git
    // skip the system-wide configuration file. The vesk directory must exist before the database
    // inside it is opened. A failed ASSERT here stops the test before its body.
    void SetUp() override {
        env.isolate_git(workspace.str());
        env.set("GIT_CONFIG_NOSYSTEM", "1");
        ASSERT_TRUE(create_dir_all(vesk_path(workspace.str())));
        auto opened = GraphDB::open(index_database_path(workspace.str()));
        ASSERT_TRUE(opened) << opened.error().message();
        db = *opened;
    }

    // Stores a file with one function symbol per name, on lines 1, 2, ...
    void add_file(const std::string& path, const std::string& language, std::int64_t char_count,
                  const std::vector<std::string>& symbols) {
        // Every row gets the same placeholder hash; char_count is what the candidate code turns
        // into a token estimate.
        auto id = upsert_file(*db, path, "hash", language, char_count);
        ASSERT_TRUE(id) << id.error().message();
        std::uint32_t line = 0;
        for (const auto& name : symbols) {
            Symbol symbol;
            symbol.name = name;
            symbol.line = ++line;
            symbol.col = 1;
            symbol.kind = SymbolKind::Function;
            ASSERT_TRUE(insert_node(*db, *id, symbol));
        }
    }

    // Both names must already have nodes; when a name has several, the first one returned is used.
    void add_edge(const std::string& from, const std::string& to) {
        auto from_nodes = find_nodes_by_name(*db, from);
        auto to_nodes = find_nodes_by_name(*db, to);
        ASSERT_TRUE(from_nodes && to_nodes && !from_nodes->empty() && !to_nodes->empty());
        ASSERT_TRUE(insert_edge(*db, from_nodes->front().id, to_nodes->front().id, "function_call"));
    }

    TempWorkspace workspace;
    ScopedEnvironment env;
    std::shared_ptr<GraphDB> db;
    std::shared_ptr<SearchEngine> search = std::make_shared<SearchEngine>();
};

}  // namespace vesk::testing
