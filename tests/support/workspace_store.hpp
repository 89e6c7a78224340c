#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.hpp"
#include "graph/graph_db.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {

// A temporary workspace whose index is open at .vesk/index.db, as a daemon's would be, with the
// log quiet but for errors while the test runs.
class WorkspaceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.write(".vesk/.keep", "");
        db = *GraphDB::open(index_path().string());
        std::vector<std::string> warnings;
        log::install(log::Filter::parse("error", warnings), false);
    }
    void TearDown() override { log::install(log::Filter::default_filter(), false); }

    std::filesystem::path index_path() const { return workspace.path() / ".vesk" / "index.db"; }

    TempWorkspace workspace;
    std::shared_ptr<GraphDB> db;
};

}  // namespace vesk::testing
