/*
 * Tests the file-table readers, file removal and the char-count readers. The readers look files up
 * by path or id, list all files, and map paths to hashes. remove_file takes a path, returns how
 * many files it removed, and deletes the file's nodes and every edge touching them even with
 * foreign-key cascades off. A failure during removal leaves the file as it was. The char-count
 * readers map file ids to stored counts and sum them. Bad column types, missing tables and a
 * poisoned lock each get their exact error.
 */
#include <gtest/gtest.h>

#include "graph/file_queries.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::value_of;
using testing::error_message;
using testing::run_raw_sql;

class FileQueriesTest : public testing::StoreTest {};

// Three files: a.rs (nodes 10, 11), b.rs (node 20), c.rs (node 30); edges inside a.rs, from b.rs
// and c.rs into a.rs, from a.rs to b.rs, and between b.rs and c.rs.
constexpr std::string_view kLinkedFiles = R"(
INSERT INTO files (id, path, hash, language) VALUES (1, 'a.rs', 'ha', 'rust'), (2, 'b.rs', 'hb', 'rust'),
                                                    (3, 'c.rs', 'hc', 'rust');
INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (10, 1, 'a1', 'function', 1, 1),
    (11, 1, 'a2', 'function', 2, 1), (20, 2, 'b1', 'function', 1, 1), (30, 3, 'c1', 'function', 1, 1);
INSERT INTO edges (from_id, to_id, kind) VALUES (10, 11, 'function_call'), (20, 10, 'import'),
    (30, 11, 'function_call'), (11, 20, 'function_call'), (20, 30, 'import');
)";

TEST_F(FileQueriesTest, FreshDatabaseHasNoFiles) {
    // On a fresh store an unknown path gives nullopt rather than an error, just as the list and
    // the map come back empty.
    EXPECT_EQ(value_of(get_all_files(db())), std::vector<FileRow>{});
    EXPECT_EQ(value_of(get_file_hashes(db())), FileHashes{});
    EXPECT_EQ(value_of(get_file_id(db(), "a.rs")), std::optional<std::int64_t>());
}

TEST_F(FileQueriesTest, AllFilesComeInByteOrderOfPath) {
    // The expected order is B.py, a.go, a/z.go, b.rs. Uppercase sorts before lowercase and '.'
    // before '/', so paths are ordered by their bytes, not case-folded and not by directory.
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'b.rs', 'h', 'rust'), (2, 'B.py', 'h', 'python'),"
         " (3, 'a/z.go', 'h', 'go'), (4, 'a.go', 'h', 'go');");
    EXPECT_EQ(value_of(get_all_files(db())), (std::vector<FileRow>{
                                       {2, "B.py", "python"}, {4, "a.go", "go"}, {3, "a/z.go", "go"}, {1, "b.rs", "rust"}}));
}

TEST_F(FileQueriesTest, FileIdAndPathLookups) {
    exec("INSERT INTO files (id, path, hash, language) VALUES (7, 'src/x.ts', 'h', 'typescript');");
    EXPECT_EQ(value_of(get_file_id(db(), "src/x.ts")), std::optional<std::int64_t>(7));
    // The lookup is case-sensitive, so src/X.ts finds nothing.
    EXPECT_EQ(value_of(get_file_id(db(), "src/X.ts")), std::optional<std::int64_t>());
    EXPECT_EQ(value_of(get_file_path(db(), 7)), "src/x.ts");

    // Unlike get_file_id, get_file_path reports an unknown id as the error "Query returned no
    // rows".
    auto missing = get_file_path(db(), 8);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Query returned no rows");
}

TEST_F(FileQueriesTest, RemovingAnUnknownPathReturnsZeroAndChangesNothing) {
    exec(kLinkedFiles);
    // An unknown path returns 0 and leaves all 3 files, 4 nodes and 5 edges in place.
    EXPECT_EQ(value_of(remove_file(db(), "nope.rs")), 0);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM files"), 3);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes"), 4);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM edges"), 5);
}

TEST_F(FileQueriesTest, RemovingAFileRemovesItsNodesAndEveryEdgeTouchingThem) {
    exec(kLinkedFiles);
    // Removing a.rs returns 1 and deletes nodes 10 and 11. That takes four of the five edges with
    // them: 10→11, 20→10, 30→11 and 11→20.
    EXPECT_EQ(value_of(remove_file(db(), "a.rs")), 1);
    EXPECT_EQ(value_of(get_file_id(db(), "a.rs")), std::optional<std::int64_t>());
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes WHERE file_id = 1"), 0);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes"), 2);
    // Only the edge between b.rs and c.rs touches none of a.rs's nodes.
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM edges"), 1);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM edges WHERE from_id = 20 AND to_id = 30"), 1);
    // A second removal of the same path finds nothing and returns 0.
    EXPECT_EQ(value_of(remove_file(db(), "a.rs")), 0);
}

TEST_F(FileQueriesTest, RemovingWorksWithoutForeignKeyCascades) {
    exec(kLinkedFiles);
    // Cascades are off during the removal, so the counts below show that remove_file deletes the
    // nodes and edges itself. Foreign keys are turned back on before the checks.
    exec("PRAGMA foreign_keys=OFF;");
    EXPECT_EQ(value_of(remove_file(db(), "a.rs")), 1);
    exec("PRAGMA foreign_keys=ON;");
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes WHERE file_id = 1"), 0);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM edges"), 1);
}

TEST_F(FileQueriesTest, FileHashesSkipRowsThatAreNotText) {
    // b.rs has a blob hash, the third row's path is a blob, and d.rs's hash is text that is not
    // valid UTF-8. Those rows are dropped without an error, leaving only a.rs and e.rs.
    exec("INSERT INTO files (path, hash, language) VALUES ('a.rs', 'ha', 'rust'), ('b.rs', X'AB', 'rust'),"
         " (X'61', 'hc', 'rust'), ('d.rs', CAST(X'FF' AS TEXT), 'rust'), ('e.rs', 'he', 'rust');");
    EXPECT_EQ(value_of(get_file_hashes(db())), (FileHashes{{"a.rs", "ha"}, {"e.rs", "he"}}));
}

TEST(FileHashesTest, RowWithNullHashIsOmitted) {
    // This test uses its own workspace rather than the fixture, because it swaps the files table
    // through run_raw_sql on the database path after the store is open.
    testing::TempWorkspace workspace;
    const std::string path = (workspace.path() / "index.db").string();
    // A files table that does not enforce NOT NULL, put in place by another program once the store
    // is open (a file that holds one from the start is refused).
    auto db = GraphDB::open(path);
    ASSERT_TRUE(db);
    run_raw_sql(path,
                "PRAGMA foreign_keys=OFF; DROP TABLE files;"
                "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, hash TEXT, language TEXT,"
                " last_indexed INTEGER NOT NULL DEFAULT 0);"
                "INSERT INTO files (path, hash, language) VALUES ('a.rs', 'ha', 'rust'), ('b.rs', NULL, 'rust'),"
                " ('c.rs', 'hc', 'rust');");
    // The row with a NULL hash, b.rs, is left out, and the others are returned.
    EXPECT_EQ(value_of(get_file_hashes(**db)), (FileHashes{{"a.rs", "ha"}, {"c.rs", "hc"}}));
}

TEST_F(FileQueriesTest, UnreadableColumnsFailTheRead) {
    // Row 1's language is a blob, and row 2's path is text that is not valid UTF-8.
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a.rs', 'h', X'00'), (2, CAST(X'C3' AS TEXT), 'h', 'go');");
    auto all = get_all_files(db());
    ASSERT_FALSE(all);
    // Listing all files fails on the blob language, reported at index 2.
    EXPECT_EQ(all.error().message(), "Invalid column type Blob at index: 2, name: language");

    auto path = get_file_path(db(), 2);
    ASSERT_FALSE(path);
    // Reading row 2's path fails while converting its text.
    EXPECT_EQ(path.error().message(), "Conversion error from type Text at index: 0, incomplete utf-8 byte sequence from index 0");
}

TEST_F(FileQueriesTest, MissingTableFailsLookupsButNotRemoval) {
    exec("DROP TABLE nodes; DROP TABLE files;");
    // With nodes and files dropped, removal returns 0 rather than failing, while each lookup
    // reports the missing files table.
    EXPECT_EQ(value_of(remove_file(db(), "a.rs")), 0);
    EXPECT_EQ(error_message(get_file_id(db(), "a.rs")), "no such table: files");
    EXPECT_EQ(error_message(get_file_hashes(db())), "no such table: files");
    EXPECT_EQ(error_message(get_all_files(db())), "no such table: files");
    EXPECT_EQ(error_message(get_file_path(db(), 1)), "no such table: files");
}

TEST_F(FileQueriesTest, RemovalFailureAfterTheLookupIsReported) {
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a.rs', 'h', 'rust');"
         "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (10, 1, 'a1', 'function', 1, 1);"
         "DROP TABLE edges;");
    // The file is found, and then a later step hits the dropped edges table. The error is
    // returned, and the files row is still there with id 1.
    auto removed = remove_file(db(), "a.rs");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "no such table: edges");
    EXPECT_EQ(value_of(get_file_id(db(), "a.rs")), std::optional<std::int64_t>(1));
}

// A removal that fails at its last deletion, as a kill would end it there: the file keeps its
// nodes and every edge, and no reference into it is left unresolved or its names stale.
TEST_F(FileQueriesTest, RemovalFailingAtItsLastStepLeavesTheFileAsItWas) {
    exec(kLinkedFiles);
    // allow_triggers lets the cut_short trigger fire on this connection, which by default runs no
    // triggers. HasFatalFailure stops the test if that helper failed an assertion.
    testing::allow_triggers(db());
    ASSERT_FALSE(HasFatalFailure());
    exec("CREATE TRIGGER cut_short BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'cut short'); END;");
    // The trigger aborts the delete of the files row with its own message. The nodes and edges
    // deleted before it are back at 4 and 5, so the earlier steps were undone with it.
    EXPECT_EQ(error_message(remove_file(db(), "a.rs")), "cut short");
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes"), 4);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM edges"), 5);
    // The aborted removal leaves no rows in unresolved_refs or stale_names.
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM unresolved_refs"), 0);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM stale_names"), 0);
}

class CharCountQueriesTest : public testing::StoreTest {};

TEST_F(CharCountQueriesTest, CharCountsMapEveryFile) {
    // A zero count and a gap in the ids are kept as they are, and the total is 120 + 0 + 3 = 123.
    exec("INSERT INTO files (id, path, hash, language, char_count) VALUES"
         " (1, 'a.go', 'h', 'go', 120), (2, 'b.md', 'h', 'markdown', 0), (7, 'c.rs', 'h', 'rust', 3)");
    EXPECT_EQ(value_of(get_char_counts(db())), (CharCounts{{1, 120}, {2, 0}, {7, 3}}));
    EXPECT_EQ(value_of(get_total_char_count(db())), 123);
}

TEST_F(CharCountQueriesTest, EmptyStoreSumsToZero) {
    // An empty store gives an empty map and a total of 0, not an error.
    EXPECT_EQ(value_of(get_char_counts(db())), CharCounts{});
    EXPECT_EQ(value_of(get_total_char_count(db())), 0);
}

TEST_F(CharCountQueriesTest, CharCountThatIsNoIntegerFails) {
    // A char_count of 'many' makes both the map and the total fail.
    exec("INSERT INTO files (id, path, hash, language, char_count) VALUES (1, 'a.go', 'h', 'go', 'many')");
    EXPECT_FALSE(get_char_counts(db()));
    EXPECT_FALSE(get_total_char_count(db()));
}

TEST_F(CharCountQueriesTest, PoisonedLockFailsBothReads) {
    // After the throwing callback poisons the lock, the map read fails with the poisoned prefix
    // and the total read fails too.
    EXPECT_THROW(db().with_connection([](sqlite3*) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(error_message(get_char_counts(db())).rfind("DB mutex poisoned: ", 0), 0u);
    EXPECT_FALSE(get_total_char_count(db()));
}

}  // namespace
}  // namespace vesk
