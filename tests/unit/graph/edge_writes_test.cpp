#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "graph/edge_writes.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::error_message;

class EdgeWritesTest : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a.go', 'h', 'go'), (2, 'b.go', 'h', 'go');"
             "INSERT INTO nodes (id, file_id, name, kind, line, col, is_exported) VALUES"
             " (1, 1, 'main', 'function', 3, 1, 0), (2, 1, 'run', 'function', 9, 1, 0),"
             " (3, 2, 'Parse', 'function', 10, 1, 1);");
    }

    std::int64_t edge_count(std::string_view where = "1") {
        return query_integer(std::string("SELECT COUNT(*) FROM edges WHERE ") + std::string(where));
    }
};

TEST_F(EdgeWritesTest, InsertingTheSameEdgeTwiceKeepsOneRow) {
    ASSERT_TRUE(insert_edge(db(), 1, 3, "function_call"));
    ASSERT_TRUE(insert_edge(db(), 1, 3, "function_call"));
    ASSERT_TRUE(insert_edge(db(), 1, 3, "import"));
    EXPECT_EQ(edge_count(), 2);
    EXPECT_EQ(edge_count("from_id = 1 AND to_id = 3 AND kind = 'import'"), 1);
}

TEST_F(EdgeWritesTest, EdgeToAMissingNodeFails) {
    EXPECT_EQ(error_message(insert_edge(db(), 1, 42, "function_call")), "FOREIGN KEY constraint failed");
    EXPECT_EQ(edge_count(), 0);
}

TEST_F(EdgeWritesTest, DeletingAFilesEdgesKeepsTheEdgesIntoIt) {
    exec("INSERT INTO edges (from_id, to_id, kind) VALUES (1, 3, 'import'), (2, 3, 'function_call'),"
         " (3, 1, 'function_call'), (1, 2, 'function_call');");
    ASSERT_TRUE(delete_file_edges(db(), 1));
    EXPECT_EQ(edge_count(), 1);
    EXPECT_EQ(edge_count("from_id = 3 AND to_id = 1"), 1);
    ASSERT_TRUE(delete_file_edges(db(), 99));
    EXPECT_EQ(edge_count(), 1);
}

// Thousands of edges go in over several holds of the lock; repeats of an edge are stored once,
// and an edge that cannot be stored is reported each time it is chosen, the others going in.
TEST_F(EdgeWritesTest, ReplacingAFilesEdgesStoresEveryChosenEdgeOnce) {
    std::string nodes = "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (100, 1, 'n100', 'function', 20, 1)";
    for (int id = 101; id < 5100; ++id) nodes += ", (" + std::to_string(id) + ", 1, 'n', 'function', 20, 1)";
    exec(nodes);
    const auto choose = [](sqlite3*, StatementCache&, const std::vector<NodeRow>& file_nodes,
                           std::int64_t file_id) -> Result<std::vector<ChosenEdge>> {
        EXPECT_EQ(file_id, 1);
        EXPECT_EQ(file_nodes.size(), 5002U);
        std::vector<ChosenEdge> edges;
        for (int round = 0; round < 2; ++round) {
            for (std::int64_t to = 100; to < 5100; ++to) edges.push_back({1, to, "function_call", "n"});
            edges.push_back({2, 4242, "function_call", "n"});
            edges.push_back({2, 999999, "function_call", "ghost"});
        }
        return edges;
    };
    auto replaced = replace_file_edges(db(), "a.go", choose);
    ASSERT_TRUE(replaced) << replaced.error().message();
    ASSERT_TRUE(*replaced);
    ASSERT_EQ((*replaced)->size(), 2U);
    for (const EdgeInsertFailure& failure : **replaced) {
        EXPECT_EQ(failure.edge.to_id, 999999);
        EXPECT_EQ(failure.error.message(), "FOREIGN KEY constraint failed");
    }
    EXPECT_EQ(edge_count(), 5001);
    EXPECT_EQ(edge_count("from_id = 2"), 1);
    EXPECT_FALSE(*replace_file_edges(db(), "missing.go", choose));
}

// A choice too large for one hold, and another process (a second store on the database) that
// writes once the edges are chosen: they are chosen again before the rest goes in, so none is
// stored from what the other process may have changed.
TEST_F(EdgeWritesTest, AnotherProcessWritingAfterTheChoiceMakesTheEdgesBeChosenAgain) {
    std::string nodes = "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (100, 1, 'n', 'function', 20, 1)";
    for (int id = 101; id < 1200; ++id) nodes += ", (" + std::to_string(id) + ", 1, 'n', 'function', 20, 1)";
    exec(nodes);
    // Each edge commits on its own here; what a crash would lose does not matter.
    exec("PRAGMA synchronous=OFF;");
    auto other = GraphDB::open(db_path());
    ASSERT_TRUE(other) << other.error().message();
    int choices = 0;
    const auto choose = [&](sqlite3*, StatementCache&, const std::vector<NodeRow>&,
                            std::int64_t) -> Result<std::vector<ChosenEdge>> {
        if (++choices == 1) {
            // No write group holds this store's transaction open: the other one can commit now.
            std::thread([&] { testing::exec_sql(**other, "INSERT INTO edges VALUES (2, 3, 'import');"); }).join();
        }
        std::vector<ChosenEdge> edges;
        for (std::int64_t to = 100; to < 1200; ++to) edges.push_back({1, to, "function_call", "n"});
        return edges;
    };
    auto replaced = replace_file_edges(db(), "a.go", choose);
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_EQ(choices, 2);
    EXPECT_EQ(edge_count("from_id = 1"), 1100);
}

}  // namespace
}  // namespace vesk
