#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vesk
