// A database that holds what this daemon does not create is refused before anything of it runs
// or is written; one that this daemon, today's or an older one, made still opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/graph_db.hpp"
#include "graph/schema_check.hpp"
#include "store_fixture.hpp"
#include "support/case_names.hpp"
#include "support/sqlite_text.hpp"

namespace vesk {
namespace {

using testing::run_raw_sql;
using testing::TempWorkspace;

constexpr const char* kRefused = "Index database holds objects this daemon does not create: ";

std::string twelve_tables() {
    std::string sql;
    for (int i = 1; i <= 12; ++i) sql += "CREATE TABLE t" + std::to_string(i) + " (x);";
    return sql;
}

struct SchemaCase {
    const char* name;
    // Run on the database a first open left (or, with `fresh`, on a file of its own).
    std::string sql;
    // The refusal after kRefused; empty when the database opens.
    std::string refused;
    bool fresh = false;
};

class SchemaCheckTest : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(SchemaCheckTest, OpenAcceptsOnlyWhatTheDaemonCreates) {
    constexpr const char* kSchema = "SELECT type, name, tbl_name, sql FROM sqlite_schema";
    TempWorkspace workspace;
    const auto file = workspace.path() / "index.db";
    const std::string path = file.string();
    if (!GetParam().fresh) {
        ASSERT_TRUE(GraphDB::open(path));
    }
    run_raw_sql(path, GetParam().sql);
    const std::string before = testing::query_rows(file, kSchema);
    auto db = GraphDB::open(path);
    if (GetParam().refused.empty()) {
        EXPECT_TRUE(db) << db.error().message();
        return;
    }
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), kRefused + GetParam().refused);
    // Not even the schema was created on the way.
    EXPECT_EQ(testing::query_rows(file, kSchema), before);
}

INSTANTIATE_TEST_SUITE_P(
    Databases, SchemaCheckTest,
    ::testing::Values(
        SchemaCase{"TriggerAlone",
                   "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT);"
                   "CREATE TRIGGER seeds BEFORE INSERT ON metadata BEGIN SELECT RAISE(IGNORE); END;",
                   "trigger seeds", true},
        SchemaCase{"TableAndIndexOfTheirOwn", "CREATE TABLE extra (x); CREATE INDEX extra_x ON extra(x);",
                   "table extra, index extra_x"},
        SchemaCase{"ExpressionIndexOnOurTable", "CREATE INDEX lower_path ON files(lower(path));", "index lower_path"},
        SchemaCase{"ViewNamedLikeOurTable", "CREATE VIEW files AS SELECT 1 AS id;", "view files", true},
        SchemaCase{"ManyObjects", twelve_tables(),
                   "table t1, table t2, table t3, table t4, table t5, table t6, table t7, table t8, table t9, "
                   "table t10 and 2 more"},
        SchemaCase{"LongName", "CREATE TABLE " + std::string(100, 'n') + " (x);",
                   "table " + std::string(64, 'n') + "..."},
        SchemaCase{"AnalyzedIndex",
                   "INSERT INTO files (path, hash, language) VALUES ('a.go', 'h', 'go'); ANALYZE;", ""},
        SchemaCase{"OlderLayoutBeforeItsMigration",
                   "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
                   "hash TEXT NOT NULL, language TEXT NOT NULL, last_indexed INTEGER NOT NULL DEFAULT 0);"
                   "CREATE INDEX idx_files_path ON files(path);",
                   "", true}),
    testing::NamedCase());

// The accepted objects come from the statements that create them, SQLite's own among them.
TEST(SchemaObjectsTest, ObjectsCreatedIncludeThoseSqliteMakesItself) {
    auto objects = objects_created_by([](sqlite3* c) {
        return run_batch(c, "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT UNIQUE);"
                            "CREATE INDEX t_k ON t(k);");
    });
    ASSERT_TRUE(objects) << objects.error().message();
    EXPECT_EQ(*objects, (std::vector<SchemaObject>{{"table", "t", "t"},
                                                   {"index", "sqlite_autoindex_t_1", "t"},
                                                   {"table", "sqlite_sequence", "sqlite_sequence"},
                                                   {"index", "t_k", "t"}}));
}

}  // namespace
}  // namespace vesk
