/*
 * Tests get_exported_symbols on rows put straight into the files and nodes tables. Only nodes
 * whose is_exported is exactly 1 come back, each paired with its file's path and sorted by path
 * and then by name. One row whose values cannot be read fails the whole call.
 */
#include <gtest/gtest.h>

#include "graph/overview_queries.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::error_message;
using testing::value_of;

class OverviewQueriesTest : public testing::StoreTest {};

TEST_F(OverviewQueriesTest, ExportedSymbolsByPathThenName) {
    // File ids run opposite to path order, so a.rs can come first only by path. Nodes 13, 14 and
    // 15 carry is_exported 0, 2 and NULL, and none of them may appear.
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'b.rs', 'h', 'rust'), (2, 'a.rs', 'h', 'rust');"
         "INSERT INTO nodes (id, file_id, name, kind, line, col, scope, is_exported, signature) VALUES"
         " (10, 1, 'zed', 'function', 4, 2, 'Outer', 1, 'fn zed()'),"
         " (11, 1, 'Alpha', 'struct', 9, 1, NULL, 1, NULL),"
         " (12, 2, 'mid', 'function', 1, 1, NULL, 1, NULL),"
         " (13, 2, 'hidden', 'function', 2, 1, NULL, 0, NULL),"
         " (14, 2, 'two', 'function', 3, 1, NULL, 2, NULL),"
         " (15, 2, 'unset', 'function', 4, 1, NULL, NULL, NULL);");
    // Alpha comes before zed in b.rs although zed has the smaller id and line, so within a file
    // the order is by name.
    const std::vector<ExportedSymbol> expected = {
        {"a.rs", NodeRow{12, 2, "mid", "function", 1, 1, std::nullopt, 1, std::nullopt}},
        {"b.rs", NodeRow{11, 1, "Alpha", "struct", 9, 1, std::nullopt, 1, std::nullopt}},
        {"b.rs", NodeRow{10, 1, "zed", "function", 4, 2, "Outer", 1, "fn zed()"}},
    };
    EXPECT_EQ(value_of(get_exported_symbols(db())), expected);
}

TEST_F(OverviewQueriesTest, EmptyStoreAndUnreadableRows) {
    // On an empty store the call succeeds with an empty list, not an error.
    EXPECT_TRUE(value_of(get_exported_symbols(db())).empty());
    // The second node's line, 4294967296, is one more than fits in 32 unsigned bits, so reading
    // that row fails.
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a.rs', 'h', 'rust');"
         "INSERT INTO nodes (file_id, name, kind, line, col, is_exported) VALUES (1, 'ok', 'function', 1, 1, 1);"
         "INSERT INTO nodes (file_id, name, kind, line, col, is_exported) VALUES (1, 'far', 'function', 4294967296, 1, 1);");
    // No partial list: the one bad row fails the whole read.
    EXPECT_EQ(error_message(get_exported_symbols(db())), "Integer 4294967296 out of range at index 5");
}

}  // namespace
}  // namespace vesk
