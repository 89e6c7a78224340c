/*
 * Tests the edge readers. get_node_dependents returns each edge into a node and
 * get_node_dependencies each edge out of one, every row pairing the far node's full NodeRow with
 * the edge kind. get_related_files ranks other files by the edges linking them, in either
 * direction, to a given set of paths. The fixture's three nodes and four edges produce the
 * expected main_, parse_ and config_ rows.
 */
#include <gtest/gtest.h>

#include "graph/edge_queries.hpp"
#include <string>
#include <vector>
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::value_of;
using testing::error_message;

class EdgeQueriesTest : public testing::StoreTest {
protected:
    // main (node 1) is in a.go, while Parse (node 2) and Config (node 3) are in b.go. The two
    // edges of different kinds from 1 to 2 check that each edge comes back as its own row.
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

    // The expected rows follow the insert's column order. Config was inserted with NULL
    // is_exported but is expected as 0, while a NULL signature stays nullopt.
    const NodeRow main_{1, 1, "main", "function", 3, 1, std::nullopt, 0, "func main()"};
    const NodeRow parse_{2, 2, "Parse", "function", 10, 1, std::nullopt, 1, "func Parse()"};
    const NodeRow config_{3, 2, "Config", "struct", 1, 6, "pkg", 0, std::nullopt};
};

TEST_F(EdgeQueriesTest, DependentsListEveryIncomingEdge) {
    // Node 2 returns two edges from main and one from Config, in that order. Node 1 has no
    // incoming edges, and the unknown id 99 gives an empty list rather than an error.
    EXPECT_EQ(value_of(get_node_dependents(db(), 2)),
              (std::vector<RelatedNode>{{main_, "function_call"}, {main_, "import"}, {config_, "type_reference"}}));
    EXPECT_EQ(value_of(get_node_dependents(db(), 1)), std::vector<RelatedNode>{});
    EXPECT_EQ(value_of(get_node_dependents(db(), 99)), std::vector<RelatedNode>{});
}

TEST_F(EdgeQueriesTest, DependenciesListEveryOutgoingEdge) {
    // Node 1 leads to Parse twice and to Config once, and Parse leads nowhere.
    EXPECT_EQ(value_of(get_node_dependencies(db(), 1)),
              (std::vector<RelatedNode>{{parse_, "function_call"}, {parse_, "import"}, {config_, "type_reference"}}));
    EXPECT_EQ(value_of(get_node_dependencies(db(), 2)), std::vector<RelatedNode>{});
}

TEST_F(EdgeQueriesTest, UnreadableColumnFailsTheRead) {
    // Config's name becomes a blob and a blob-kind edge from 2 to 1 is added. Dependents of 2 fail
    // on name at index 2. Dependencies of 2 fail on kind at index 9, the column just after the
    // nine NodeRow fields.
    exec("UPDATE nodes SET name = X'00' WHERE id = 3; INSERT INTO edges VALUES (2, 1, X'01');");
    EXPECT_EQ(error_message(get_node_dependents(db(), 2)), "Invalid column type Blob at index: 2, name: name");
    EXPECT_EQ(error_message(get_node_dependencies(db(), 2)), "Invalid column type Blob at index: 9, name: kind");
}

class RelatedFilesTest : public testing::StoreTest {};

// Kept files k1 and k2. o1 is linked by 3 edges (2 out of the kept set, 1 into it), o2 and o3
// by 1 each (ties by path), and the edge between k1 and k2 counts for neither.
TEST_F(RelatedFilesTest, RelatedFilesRankByEdgesBothWays) {
    // k1 reaches o1 by 1→3, k2 reaches o1 by 2→4, and o1 reaches k1 by 4→1, so o1 scores 3. o3
    // links by 5→2 and o2 by 1→6, so each scores 1. The edge 1→2 joins two kept files and counts
    // for neither.
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'k1', 'h', 'go'), (2, 'k2', 'h', 'go'),"
         " (3, 'o1', 'h', 'go'), (4, 'o3', 'h', 'go'), (5, 'o2', 'h', 'go');"
         "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (1, 1, 'a', 'function', 1, 1),"
         " (2, 2, 'b', 'function', 1, 1), (3, 3, 'c', 'function', 1, 1), (4, 3, 'd', 'function', 2, 1),"
         " (5, 4, 'e', 'function', 1, 1), (6, 5, 'f', 'function', 1, 1);"
         "INSERT INTO edges (from_id, to_id, kind) VALUES (1, 3, 'function_call'), (2, 4, 'function_call'),"
         " (4, 1, 'import'), (5, 2, 'import'), (1, 6, 'type_reference'), (1, 2, 'function_call');");
    // o2 and o3 tie at 1, and o2 comes first because it sorts first by path.
    EXPECT_EQ(value_of(get_related_files(db(), {"k1", "k2"})),
              (std::vector<RelatedFile>{{"o1", 3}, {"o2", 1}, {"o3", 1}}));
    // Seen from o1, k1 shares two edges (1→3 and 4→1) and k2 one (2→4).
    EXPECT_EQ(value_of(get_related_files(db(), {"o1"})), (std::vector<RelatedFile>{{"k1", 2}, {"k2", 1}}));
    EXPECT_EQ(value_of(get_related_files(db(), {"missing"})), std::vector<RelatedFile>{});
}

TEST_F(RelatedFilesTest, RelatedFilesStopAtTen) {
    // Twelve files, f12 through f23, each get one import edge from kept's node. All tie at 1, so
    // the ten returned are the first ten by path: f12 through f21.
    std::string sql = "INSERT INTO files (id, path, hash, language) VALUES (1, 'kept', 'h', 'go');"
                      "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (1, 1, 'k', 'function', 1, 1);";
    for (int i = 2; i <= 13; ++i) {
        sql += "INSERT INTO files (id, path, hash, language) VALUES (" + std::to_string(i) + ", 'f" +
               std::to_string(i + 10) + "', 'h', 'go');";
        sql += "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (" + std::to_string(i) + ", " +
               std::to_string(i) + ", 'n', 'function', 1, 1);";
        sql += "INSERT INTO edges (from_id, to_id, kind) VALUES (1, " + std::to_string(i) + ", 'import');";
    }
    exec(sql);
    const auto rows = value_of(get_related_files(db(), {"kept"}));
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front(), (RelatedFile{"f12", 1}));
    EXPECT_EQ(rows.back(), (RelatedFile{"f21", 1}));
}

TEST_F(RelatedFilesTest, PoisonedLockFailsTheRead) {
    // The throwing callback leaves the lock poisoned. The next read fails with a message that
    // starts "DB mutex poisoned: ", which the rfind at position 0 checks as a prefix.
    EXPECT_THROW(db().with_connection([](sqlite3*) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(error_message(get_related_files(db(), {"a"})).rfind("DB mutex poisoned: ", 0), 0u);
}

}  // namespace
}  // namespace vesk
