/*
 * Tests the node reads against a store holding two files. find_nodes_by_name and get_file_nodes
 * return full NodeRow values, and search_symbols does a limited, case-insensitive LIKE-style
 * substring match. get_symbol_counts and get_symbol_index group nodes per file and per name, and
 * get_exported_symbols lists exported nodes by path, then name. Rows are inserted by raw SQL, some
 * with values of the wrong type or size. The tests then compare either the decoded values or the
 * exact error text, which names the failing column and reason.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "graph/node_queries.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::value_of;
using testing::error_message;

class NodeQueriesTest : public testing::StoreTest {
protected:
    // Files 1 'a.ts' and 2 'b.ts' exist in every test, so nodes can refer to them.
    void SetUp() override {
        StoreTest::SetUp();
        exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a.ts', 'h', 'typescript'),"
             " (2, 'b.ts', 'h', 'typescript');");
    }
};

// Names are sorted so the check ignores row order. An error becomes one "<error: …>" entry, so a
// failed read shows its message in the mismatch output.
std::vector<std::string> hit_names(const Result<std::vector<SymbolHit>>& hits) {
    std::vector<std::string> names;
    if (!hits) return {"<error: " + hits.error().message() + ">"};
    for (const auto& hit : *hits) names.push_back(hit.name);
    std::sort(names.begin(), names.end());
    return names;
}

// The file filter picks nodes 5 and 6 for file 1; with no filter all three come back. 'Run' finds
// nothing, so name lookup is case-sensitive, unlike search_symbols. NULL scope and signature read
// as nullopt.
TEST_F(NodeQueriesTest, NodeRowsCarryEveryColumn) {
    exec("INSERT INTO nodes (id, file_id, name, kind, line, col, scope, is_exported, signature) VALUES"
         " (5, 1, 'run', 'method', 12, 3, 'Runner', 1, 'run(): void'),"
         " (6, 1, 'run', 'function', 40, 1, NULL, 0, NULL),"
         " (7, 2, 'run', 'function', 2, 5, NULL, 1, 'function run()');");
    const NodeRow method{5, 1, "run", "method", 12, 3, "Runner", 1, "run(): void"};
    const NodeRow plain{6, 1, "run", "function", 40, 1, std::nullopt, 0, std::nullopt};
    const NodeRow other{7, 2, "run", "function", 2, 5, std::nullopt, 1, "function run()"};

    EXPECT_EQ(value_of(find_nodes_by_name(db(), "run", 1)), (std::vector<NodeRow>{method, plain}));
    EXPECT_EQ(value_of(find_nodes_by_name(db(), "run", 2)), (std::vector<NodeRow>{other}));
    EXPECT_EQ(value_of(find_nodes_by_name(db(), "run")), (std::vector<NodeRow>{method, plain, other}));
    EXPECT_EQ(value_of(find_nodes_by_name(db(), "Run")), std::vector<NodeRow>{});
    EXPECT_EQ(value_of(get_file_nodes(db(), 2)), (std::vector<NodeRow>{other}));
}

// Nodes sort by line, then column: (2,4) 'a', (2,9) 'b', (3,1) 'c'. A file with no nodes gives an
// empty list, not an error.
TEST_F(NodeQueriesTest, FileNodesComeByLineThenColumn) {
    exec("INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (1, 1, 'c', 'function', 3, 1),"
         " (2, 1, 'b', 'function', 2, 9), (3, 1, 'a', 'function', 2, 4), (4, 2, 'x', 'function', 1, 1);");
    auto nodes = get_file_nodes(db(), 1);
    ASSERT_TRUE(nodes);
    std::vector<std::string> names;
    for (const auto& node : *nodes) names.push_back(node.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(value_of(get_file_nodes(db(), 3)), std::vector<NodeRow>{});
}

// NodeRow reads is_exported as a 32-bit flag and falls back to 0 for NULL, text, real, blob or a
// value too wide. get_symbol_index reads it as a 64-bit integer and fails on any non-integer type.
// For 4294967296 = 2^32 the row gets 0, but the index sees a nonzero value and marks it exported;
// that last row is still stored for the check after the loop.
TEST_F(NodeQueriesTest, UnreadableExportFlagReadsAsZeroInNodeRowsButFailsTheSymbolIndex) {
    struct Case {
        std::string value;
        std::string index_error;
    };
    const Case cases[] = {
        {"NULL", "Invalid column type Null at index: 3, name: is_exported"},
        {"'yes'", "Invalid column type Text at index: 3, name: is_exported"},
        {"2.5", "Invalid column type Real at index: 3, name: is_exported"},
        {"X'01'", "Invalid column type Blob at index: 3, name: is_exported"},
        // Too wide for the row's 32-bit flag, but a valid 64-bit flag for the index.
        {"4294967296", "<success>"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM nodes; INSERT INTO nodes (id, file_id, name, kind, line, col, is_exported) VALUES"
             " (1, 1, 'f', 'function', 1, 1, " + c.value + ");");
        const auto nodes = value_of(get_file_nodes(db(), 1));
        ASSERT_EQ(nodes.size(), 1u) << c.value;
        EXPECT_EQ(nodes[0].is_exported, 0) << c.value;
        EXPECT_EQ(error_message(get_symbol_index(db())), c.index_error) << c.value;
    }
    EXPECT_EQ(value_of(get_symbol_index(db())), (SymbolIndex{{"f", {{1, 1, true}}}}));
}

TEST_F(NodeQueriesTest, OtherUnreadableColumnsFailTheNodeRead) {
    struct Case {
        std::string values;
        std::string error;
    };
    const Case cases[] = {
        {"'f', 'function', 1.5, 1, NULL, NULL", "Invalid column type Real at index: 4, name: line"},
        {"'f', 'function', 2147483648, 1, NULL, NULL", "Integer 2147483648 out of range at index 4"},
        {"'f', 'function', 1, -2147483649, NULL, NULL", "Integer -2147483649 out of range at index 5"},
        {"'f', X'00', 1, 1, NULL, NULL", "Invalid column type Blob at index: 3, name: kind"},
        {"CAST(X'FF' AS TEXT), 'function', 1, 1, NULL, NULL",
         "Conversion error from type Text at index: 2, invalid utf-8 sequence of 1 bytes from index 0"},
        {"'f', 'function', 1, 1, X'00', NULL", "Invalid column type Blob at index: 6, name: scope"},
        {"'f', 'function', 1, 1, NULL, X'00'", "Invalid column type Blob at index: 8, name: signature"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM nodes; INSERT INTO nodes (id, file_id, name, kind, line, col, scope, signature) VALUES"
             " (2, 1, 'ok', 'function', 1, 1, NULL, NULL), (3, 1, " + c.values + ");");
        EXPECT_EQ(error_message(get_file_nodes(db(), 1)), c.error) << c.values;
    }
}

// '_' matches any one character, so 'a_b' also finds 'axb', and '%' matches any run, as in 'n%e'.
// Only ASCII letters fold, so 'été' misses 'ÉTÉ'. A limit of -1 means no limit, and 0 gives
// nothing. The empty query matches all seven names, and the quoted query is matched as plain text,
// so it finds nothing and does not fail.
TEST_F(NodeQueriesTest, SearchIsACaseInsensitiveSubstringLikeMatch) {
    exec("INSERT INTO nodes (file_id, name, kind, line, col) VALUES (1, 'getName', 'method', 1, 1),"
         " (1, 'GetName', 'function', 2, 1), (2, 'forget', 'function', 3, 1), (2, 'axb', 'variable', 4, 1),"
         " (2, 'a_b', 'variable', 5, 1), (2, 'other', 'variable', 6, 1), (2, 'ÉTÉ', 'variable', 7, 1);");
    struct Case {
        std::string query;
        std::int64_t limit;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"get", -1, {"GetName", "forget", "getName"}},
        {"GET", 100, {"GetName", "forget", "getName"}},
        {"a_b", -1, {"a_b", "axb"}},
        {"n%e", -1, {"GetName", "getName"}},
        {"get", 0, {}},
        {"", -1, {"GetName", "axb", "a_b", "forget", "getName", "other", "ÉTÉ"}},
        {"été", -1, {}},
        {"ÉTÉ", -1, {"ÉTÉ"}},
        {"' OR 1=1 --", -1, {}},
    };
    for (const auto& c : cases) {
        auto expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(hit_names(search_symbols(db(), c.query, c.limit)), expected) << c.query << " " << c.limit;
    }
    // The empty query matches seven names; a limit of 2 cuts the result to two.
    auto limited = search_symbols(db(), "", 2);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), 2u);
}

// A hit carries the file's path from the files table, not its id.
TEST_F(NodeQueriesTest, SearchHitsCarryPathKindAndLine) {
    exec("INSERT INTO nodes (file_id, name, kind, line, col) VALUES (2, 'render', 'function', 42, 7);");
    EXPECT_EQ(value_of(search_symbols(db(), "rend", 10)), (std::vector<SymbolHit>{{"b.ts", "render", "function", 42}}));
}

// An empty store gives an empty map, not an error.
TEST_F(NodeQueriesTest, SymbolCountsPerFile) {
    EXPECT_EQ(value_of(get_symbol_counts(db())), SymbolCounts{});
    exec("INSERT INTO nodes (file_id, name, kind, line, col) VALUES (1, 'a', 'function', 1, 1),"
         " (1, 'b', 'function', 2, 1), (1, 'c', 'function', 3, 1), (2, 'd', 'function', 1, 1);");
    EXPECT_EQ(value_of(get_symbol_counts(db())), (SymbolCounts{{1, 3}, {2, 1}}));
}

// Each name keeps its nodes in read order, and any nonzero flag counts as exported, so node 4 with
// 7 reads as true.
TEST_F(NodeQueriesTest, SymbolIndexGroupsNodesByNameInReadOrder) {
    EXPECT_EQ(value_of(get_symbol_index(db())), SymbolIndex{});
    exec("INSERT INTO nodes (id, file_id, name, kind, line, col, is_exported) VALUES (1, 1, 'f', 'function', 1, 1, 1),"
         " (2, 1, 'g', 'function', 2, 1, 0), (3, 2, 'f', 'function', 1, 1, 0), (4, 2, 'f', 'function', 5, 1, 7);");
    EXPECT_EQ(value_of(get_symbol_index(db())),
              (SymbolIndex{{"f", {{1, 1, true}, {3, 2, false}, {4, 2, true}}}, {"g", {{2, 1, false}}}}));
}

class ExportedSymbolsTest : public testing::StoreTest {};

TEST_F(ExportedSymbolsTest, ExportedSymbolsByPathThenName) {
    // File ids run against path order here, so ordering by path must put a.rs (id 2) first.
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'b.rs', 'h', 'rust'), (2, 'a.rs', 'h', 'rust');"
         "INSERT INTO nodes (id, file_id, name, kind, line, col, scope, is_exported, signature) VALUES"
         " (10, 1, 'zed', 'function', 4, 2, 'Outer', 1, 'fn zed()'),"
         " (11, 1, 'Alpha', 'struct', 9, 1, NULL, 1, NULL),"
         " (12, 2, 'mid', 'function', 1, 1, NULL, 1, NULL),"
         " (13, 2, 'hidden', 'function', 2, 1, NULL, 0, NULL),"
         " (14, 2, 'two', 'function', 3, 1, NULL, 2, NULL),"
         " (15, 2, 'unset', 'function', 4, 1, NULL, NULL, NULL);");
    // Within b.rs, 'Alpha' comes before 'zed' by name, not by line. Only is_exported = 1 is
    // listed: rows with 0, 2 and NULL are all left out.
    const std::vector<ExportedSymbol> expected = {
        {"a.rs", NodeRow{12, 2, "mid", "function", 1, 1, std::nullopt, 1, std::nullopt}},
        {"b.rs", NodeRow{11, 1, "Alpha", "struct", 9, 1, std::nullopt, 1, std::nullopt}},
        {"b.rs", NodeRow{10, 1, "zed", "function", 4, 2, "Outer", 1, "fn zed()"}},
    };
    EXPECT_EQ(value_of(get_exported_symbols(db())), expected);
}

TEST_F(ExportedSymbolsTest, EmptyStoreAndUnreadableRows) {
    EXPECT_TRUE(value_of(get_exported_symbols(db())).empty());
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a.rs', 'h', 'rust');"
         "INSERT INTO nodes (file_id, name, kind, line, col, is_exported) VALUES (1, 'ok', 'function', 1, 1, 1);"
         "INSERT INTO nodes (file_id, name, kind, line, col, is_exported) VALUES (1, 'far', 'function', 4294967296, 1, 1);");
    // No partial list: the one bad row fails the whole read.
    EXPECT_EQ(error_message(get_exported_symbols(db())), "Integer 4294967296 out of range at index 5");
}

}  // namespace
}  // namespace vesk
