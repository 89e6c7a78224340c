#include <gtest/gtest.h>

#include "graph/edge_queries.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::value_of;
using testing::error_message;

class EdgeQueriesTest : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a.go', 'h', 'go'), (2, 'b.go', 'h', 'go');"
             "INSERT INTO nodes (id, file_id, name, kind, line, col, scope, is_exported, signature) VALUES"
             " (1, 1, 'main', 'function', 3, 1, NULL, 0, 'func main()'),"
             " (2, 2, 'Parse', 'function', 10, 1, NULL, 1, 'func Parse()'),"
             " (3, 2, 'Config', 'struct', 1, 6, 'pkg', NULL, NULL);"
             "INSERT INTO edges (from_id, to_id, kind) VALUES (1, 2, 'function_call'), (1, 2, 'import'),"
             " (3, 2, 'type_reference'), (1, 3, 'type_reference');");
    }

    const NodeRow main_{1, 1, "main", "function", 3, 1, std::nullopt, 0, "func main()"};
    const NodeRow parse_{2, 2, "Parse", "function", 10, 1, std::nullopt, 1, "func Parse()"};
    const NodeRow config_{3, 2, "Config", "struct", 1, 6, "pkg", 0, std::nullopt};
};

TEST_F(EdgeQueriesTest, DependentsListEveryIncomingEdge) {
    EXPECT_EQ(value_of(get_node_dependents(db(), 2)),
              (std::vector<RelatedNode>{{main_, "function_call"}, {main_, "import"}, {config_, "type_reference"}}));
    EXPECT_EQ(value_of(get_node_dependents(db(), 1)), std::vector<RelatedNode>{});
    EXPECT_EQ(value_of(get_node_dependents(db(), 99)), std::vector<RelatedNode>{});
}

TEST_F(EdgeQueriesTest, DependenciesListEveryOutgoingEdge) {
    EXPECT_EQ(value_of(get_node_dependencies(db(), 1)),
              (std::vector<RelatedNode>{{parse_, "function_call"}, {parse_, "import"}, {config_, "type_reference"}}));
    EXPECT_EQ(value_of(get_node_dependencies(db(), 2)), std::vector<RelatedNode>{});
}

TEST_F(EdgeQueriesTest, UnreadableColumnFailsTheRead) {
    exec("UPDATE nodes SET name = X'00' WHERE id = 3; INSERT INTO edges VALUES (2, 1, X'01');");
    EXPECT_EQ(error_message(get_node_dependents(db(), 2)), "Invalid column type Blob at index: 2, name: name");
    EXPECT_EQ(error_message(get_node_dependencies(db(), 2)), "Invalid column type Blob at index: 9, name: kind");
}

}  // namespace
}  // namespace vesk
