// A database that holds what this daemon does not create, defines one of its tables or indexes
// otherwise, or has used up the ids of a table is refused before anything of it runs or is
// written; one that this daemon, today's or an older one, made still opens.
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

// Prefix of the refusal for objects the daemon never creates. Each case appends the names that
// were found.
const std::string kRefused = "Index database holds objects this daemon does not create: ";
// Prefix for the daemon's own tables or indexes defined differently. Each case appends "has" and
// "lacks" parts.
const std::string kRedefined = "Index database defines objects otherwise than this daemon does: ";
// Prefix for tables whose ids are used up, or whose sequence holds a real value.
const std::string kUsedUp = "Index database holds ids this daemon does not make: ";

// The nodes table as this daemon creates it, but with `columns` after its own and `constraints`
// after its foreign key; its indexes go with the table that is dropped and are made again.
std::string nodes_table_with(const std::string& columns, const std::string& constraints = "") {
    // Foreign keys are switched off so dropping nodes does not cascade a delete into edges. The
    // daemon's three nodes indexes are made again so only the table text differs. For example,
    // nodes_table_with(", pad BLOB") puts pad right after signature.
    return "PRAGMA foreign_keys=OFF; DROP TABLE nodes;"
           "CREATE TABLE nodes (id INTEGER PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL, "
           "name TEXT NOT NULL, kind TEXT NOT NULL, line INTEGER NOT NULL, col INTEGER NOT NULL, scope TEXT, "
           "is_exported INTEGER DEFAULT 0, signature TEXT" +
           columns + ", FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE" + constraints + ");" +
           "CREATE INDEX idx_nodes_file_id ON nodes(file_id); CREATE INDEX idx_nodes_kind ON nodes(kind);"
           "CREATE INDEX idx_nodes_name ON nodes(name);";
}

// `text` with every `from` in it replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes past the inserted text, so a `to` that contains `from` is not replaced
    // again. Replacing "(" with " (\r\n" would otherwise never end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The files table of `definition`, with one row, in place of the daemon's.
std::string files_table(const std::string& definition) {
    // Also re-creates idx_files_path and inserts one row with id 1, so the table is never empty.
    return "PRAGMA foreign_keys=OFF; DROP TABLE files; CREATE TABLE files " + definition +
           "; CREATE INDEX idx_files_path ON files(path);"
           "INSERT INTO files (id, path, hash, language) VALUES (1, 'a.py', 'h', 'python');";
}

// The daemon's files columns after id, in its order. Cases vary only the id column, add columns,
// or reorder these.
constexpr const char* kFilesColumns =
    "path TEXT NOT NULL UNIQUE, hash TEXT NOT NULL, language TEXT NOT NULL, last_indexed INTEGER NOT NULL DEFAULT 0, "
    "char_count INTEGER NOT NULL DEFAULT 0";

// Twelve tables are two more than the ten names the refusal lists before it adds "and 2 more".
std::string twelve_tables() {
    std::string sql;
    for (int i = 1; i <= 12; ++i) sql += "CREATE TABLE t" + std::to_string(i) + " (x);";
    return sql;
}

struct SchemaCase {
    // An empty string runs nothing, so "SecondOpen" simply opens the database the first open left.
    const char* name;
    // Run on the database a first open left (or, with `fresh`, on a file of its own).
    std::string sql;
    // The refusal; empty when the database opens.
    std::string refused;
    // With fresh the daemon's schema is never made first, so the case's SQL alone decides what the
    // file holds.
    bool fresh = false;
};

class SchemaCheckTest : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(SchemaCheckTest, OpenAcceptsOnlyWhatTheDaemonCreates) {
    // Compared before and after the refused open, to prove it changed no schema object.
    constexpr const char* kSchema = "SELECT type, name, tbl_name, sql FROM sqlite_schema";
    TempWorkspace workspace;
    const auto file = workspace.path() / "index.db";
    const std::string path = file.string();
    // The first open creates the daemon's schema, which the case then edits.
    if (!GetParam().fresh) {
        ASSERT_TRUE(GraphDB::open(path));
    }
    run_raw_sql(path, GetParam().sql);
    // Taken after the case's SQL and before the open under test.
    const std::string before = testing::query_rows(file, kSchema);
    auto db = GraphDB::open(path);
    if (GetParam().refused.empty()) {
        // An accepted database must open. Nothing else about it is checked here.
        EXPECT_TRUE(db) << db.error().message();
        return;
    }
    ASSERT_FALSE(db);
    // The whole message is compared, so the listed objects, their order, and the cut at ten names
    // or 64 characters are part of what is tested.
    EXPECT_EQ(db.error().message(), GetParam().refused);
    // Not even the schema was created on the way.
    EXPECT_EQ(testing::query_rows(file, kSchema), before);
}

// Expected outcomes, as set by each case: ANALYZE's statistics table opens, as do older layouts
// without char_count or idx_nodes_name, and the daemon's nodes table with other spacing. A view
// named files is refused even with no files table. The redefinition messages quote each part in a
// spacing-normalised form, such as "DEFAULT(zeroblob(20000000))" for "DEFAULT
// (zeroblob(20000000))". Columns in another order give "its parts in another order". A sequence or
// stored id at 9223372036854775807, the largest 64-bit signed value, counts as used up.
INSTANTIATE_TEST_SUITE_P(
    Databases, SchemaCheckTest,
    ::testing::Values(
        SchemaCase{"TriggerAlone",
                   "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT);"
                   "CREATE TRIGGER seeds BEFORE INSERT ON metadata BEGIN SELECT RAISE(IGNORE); END;",
                   kRefused + "trigger seeds", true},
        SchemaCase{"TableAndIndexOfTheirOwn", "CREATE TABLE extra (x); CREATE INDEX extra_x ON extra(x);",
                   kRefused + "table extra, index extra_x"},
        SchemaCase{"ExpressionIndexOnOurTable", "CREATE INDEX lower_path ON files(lower(path));",
                   kRefused + "index lower_path"},
        SchemaCase{"ViewNamedLikeOurTable", "CREATE VIEW files AS SELECT 1 AS id;", kRefused + "view files", true},
        SchemaCase{"ManyObjects", twelve_tables(),
                   kRefused +
                       "table t1, table t2, table t3, table t4, table t5, table t6, table t7, table t8, table t9, "
                       "table t10 and 2 more"},
        SchemaCase{"LongName", "CREATE TABLE " + std::string(100, 'n') + " (x);",
                   kRefused + "table " + std::string(64, 'n') + "..."},
        SchemaCase{"AnalyzedIndex",
                   "INSERT INTO files (path, hash, language) VALUES ('a.go', 'h', 'go'); ANALYZE;", ""},
        SchemaCase{"OlderLayoutBeforeItsMigration",
                   "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
                   "hash TEXT NOT NULL, language TEXT NOT NULL, last_indexed INTEGER NOT NULL DEFAULT 0);"
                   "CREATE INDEX idx_files_path ON files(path);",
                   "", true},
        SchemaCase{"OlderLayoutWhole",
                   "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
                   "hash TEXT NOT NULL, language TEXT NOT NULL, last_indexed INTEGER NOT NULL DEFAULT 0);"
                   "CREATE TABLE nodes (id INTEGER PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL, "
                   "name TEXT NOT NULL, kind TEXT NOT NULL, line INTEGER NOT NULL, col INTEGER NOT NULL, scope TEXT, "
                   "is_exported INTEGER DEFAULT 0, signature TEXT, "
                   "FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE);"
                   "CREATE TABLE edges (from_id INTEGER NOT NULL, to_id INTEGER NOT NULL, kind TEXT NOT NULL, "
                   "PRIMARY KEY (from_id, to_id, kind), FOREIGN KEY (from_id) REFERENCES nodes(id) ON DELETE CASCADE, "
                   "FOREIGN KEY (to_id) REFERENCES nodes(id) ON DELETE CASCADE);"
                   "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT);"
                   "CREATE INDEX idx_files_path ON files(path); CREATE INDEX idx_nodes_file_id ON nodes(file_id);"
                   "CREATE INDEX idx_nodes_kind ON nodes(kind); CREATE INDEX idx_edges_from ON edges(from_id);"
                   "CREATE INDEX idx_edges_to ON edges(to_id);"
                   "INSERT INTO files (path, hash, language) VALUES ('a.py', 'h', 'python');"
                   "INSERT INTO nodes (file_id, name, kind, line, col) VALUES (1, 'greet', 'function', 1, 1);",
                   "", true},
        SchemaCase{"SecondOpen", "", ""},
        SchemaCase{"OurTableSpacedOtherwise",
                   replaced(replaced(nodes_table_with(""), ", ", " \n\t,\n  "), "(", " (\r\n"), ""},
        SchemaCase{"DefaultOfTwentyMegabytes", nodes_table_with(", pad BLOB DEFAULT (zeroblob(20000000))"),
                   kRedefined + "table nodes: has \"pad BLOB DEFAULT(zeroblob(20000000))\""},
        SchemaCase{"StoredGeneratedColumn",
                   nodes_table_with(", pad BLOB GENERATED ALWAYS AS (zeroblob(20000000)) STORED"),
                   kRedefined + "table nodes: has \"pad BLOB GENERATED ALWAYS AS(zeroblob(20000000))STORED\""},
        SchemaCase{"CheckThatBurnsTime", nodes_table_with("", ", CHECK (length(upper(hex(zeroblob(50000000)))) > 0)"),
                   kRedefined + "table nodes: has \"CHECK(length(upper(hex(zeroblob(50000000))))> 0)\""},
        SchemaCase{"ExtraNotNullColumn", files_table(std::string("(id INTEGER PRIMARY KEY AUTOINCREMENT, ") +
                                                     kFilesColumns + ", origin TEXT NOT NULL DEFAULT 'x')"),
                   kRedefined + "table files: has \"origin TEXT NOT NULL DEFAULT 'x'\""},
        SchemaCase{"FilesWithoutRowid",
                   files_table(std::string("(id INTEGER PRIMARY KEY, ") + kFilesColumns + ") WITHOUT ROWID"),
                   kRedefined + "table files: has \"id INTEGER PRIMARY KEY\", has \"WITHOUT ROWID\", "
                                "lacks \"id INTEGER PRIMARY KEY AUTOINCREMENT\""},
        SchemaCase{"LineDeclaredText", replaced(nodes_table_with(""), "line INTEGER", "line TEXT"),
                   kRedefined + "table nodes: has \"line TEXT NOT NULL\", lacks \"line INTEGER NOT NULL\""},
        SchemaCase{"ColumnsInAnotherOrder",
                   files_table("(id INTEGER PRIMARY KEY AUTOINCREMENT, hash TEXT NOT NULL, path TEXT NOT NULL UNIQUE, "
                               "language TEXT NOT NULL, last_indexed INTEGER NOT NULL DEFAULT 0, "
                               "char_count INTEGER NOT NULL DEFAULT 0)"),
                   kRedefined + "table files: its parts in another order"},
        SchemaCase{"OurIndexOverAnExpression",
                   "DROP INDEX idx_nodes_kind; CREATE INDEX idx_nodes_kind ON nodes(lower(kind));",
                   kRedefined + "index idx_nodes_kind: has \"lower(kind)\", lacks \"kind\""},
        SchemaCase{"OurIndexMadeUnique",
                   "DROP INDEX idx_edges_to; CREATE UNIQUE INDEX idx_edges_to ON edges(to_id);",
                   kRedefined + "index idx_edges_to: has \"CREATE UNIQUE INDEX idx_edges_to ON edges\", "
                                "lacks \"CREATE INDEX idx_edges_to ON edges\""},
        SchemaCase{"SequenceAtTheLargestId",
                   "INSERT INTO files (path, hash, language) VALUES ('a.py', 'h', 'python');"
                   "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'files';",
                   kUsedUp + "the sequence of table files at 9223372036854775807"},
        SchemaCase{"SequenceOfARealValue",
                   "INSERT INTO files (path, hash, language) VALUES ('a.py', 'h', 'python');"
                   "INSERT INTO nodes (file_id, name, kind, line, col) VALUES (1, 'greet', 'function', 1, 1);"
                   "UPDATE sqlite_sequence SET seq = 1e30 WHERE name = 'nodes';",
                   kUsedUp + "the sequence of table nodes holding a real value"},
        SchemaCase{"LargestIdStored",
                   "INSERT INTO files (path, hash, language) VALUES ('a.py', 'h', 'python');"
                   "INSERT INTO nodes (id, file_id, name, kind, line, col) "
                   "VALUES (9223372036854775807, 1, 'greet', 'function', 1, 1);",
                   kUsedUp + "an id of table nodes at 9223372036854775807, "
                             "the sequence of table nodes at 9223372036854775807"}),
    testing::NamedCase());

// The accepted objects come from the statements that create them, SQLite's own among them.
TEST(SchemaObjectsTest, ObjectsCreatedIncludeThoseSqliteMakesItself) {
    // The callback's statements define the accepted objects. The result also holds those SQLite
    // adds on its own: the automatic index for UNIQUE, which has no sql, and sqlite_sequence,
    // which AUTOINCREMENT creates.
    auto objects = objects_created_by([](sqlite3* c) {
        return run_batch(c, "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT UNIQUE);"
                            "CREATE INDEX t_k ON t(k);");
    });
    ASSERT_TRUE(objects) << objects.error().message();
    // The sql comes back without the spaces around "(" and ",", so "t (id ..., k" is compared as
    // "t(id ...,k". The objects appear in the order they were created.
    EXPECT_EQ(*objects,
              (std::vector<SchemaObject>{
                  {"table", "t", "t", "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT,k TEXT UNIQUE)"},
                  {"index", "sqlite_autoindex_t_1", "t", std::nullopt},
                  {"table", "sqlite_sequence", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
                  {"index", "t_k", "t", "CREATE INDEX t_k ON t(k)"}}));
}

}  // namespace
}  // namespace vesk
