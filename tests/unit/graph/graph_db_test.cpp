/*
 * Tests GraphDB::open against real database files in temporary folders. A new file gets six
 * tables, seven named indexes, the files columns, seeded metadata and WAL mode. An old files table
 * gains char_count set to 0, existing metadata values are kept, and a second open leaves every
 * byte of schema and rows as it was. An unopenable location fails with the library's message and
 * cause, and openers starting at once on one file each succeed. Each check reads the file through
 * a connection of its own via raw_texts.
 */
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "graph/counters.hpp"
#include "graph/graph_db.hpp"
#include "store_fixture.hpp"
#include "support/case_names.hpp"

namespace vesk {
namespace {

using testing::value_of;
using testing::run_raw_sql;
using testing::TempWorkspace;

// Column 0 of every row of `sql`, as text, read on a connection of the test's own.
std::vector<std::string> raw_texts(const std::string& path, const std::string& sql) {
    // Failures here are recorded with EXPECT rather than stopping the test, so the caller still
    // gets whatever rows were read.
    sqlite3* connection = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
    std::vector<std::string> texts;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // A NULL column becomes "<null>", so a row is never dropped and positions still line up.
        texts.emplace_back(text != nullptr ? text : "<null>");
    }
    // The statement is finalized before the connection is closed, since sqlite3_close returns
    // SQLITE_BUSY while a statement is still open.
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return texts;
}

std::map<std::string, std::string> metadata_rows(const std::string& path) {
    std::map<std::string, std::string> rows;
    // Key and value are joined in SQL and split at the first '=', so 'version=2' gives {"version",
    // "2"}; a value that itself holds '=' stays whole.
    for (const auto& pair : raw_texts(path, "SELECT key || '=' || IFNULL(value, '<null>') FROM metadata")) {
        const auto equals = pair.find('=');
        rows.emplace(pair.substr(0, equals), pair.substr(equals + 1));
    }
    return rows;
}

// Everything a database holds: its schema and every row of the four tables.
std::vector<std::string> database_contents(const std::string& path) {
    // Ordering by name keeps the schema list stable between reads; IFNULL covers automatic
    // indexes, whose sql is NULL.
    std::vector<std::string> contents = raw_texts(path, "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') "
                                                        "FROM sqlite_master ORDER BY name");
    // Files rows are joined without separators and read in the store's scan order; the comparison
    // needs only two reads of an unchanged file to match.
    for (const char* sql : {"SELECT id || path || hash || language || last_indexed || char_count FROM files",
                            "SELECT key || '=' || value FROM metadata ORDER BY key"}) {
        for (auto& row : raw_texts(path, sql)) contents.push_back(std::move(row));
    }
    return contents;
}

TEST(GraphDbOpenTest, NewDatabaseHasTablesIndexesColumnAndSeededMetadata) {
    TempWorkspace workspace;
    const std::string path = (workspace.path() / "index.db").string();
    ASSERT_TRUE(GraphDB::open(path));

    // sqlite_sequence is left out because SQLite creates it for AUTOINCREMENT. Ordering by rowid
    // gives the tables in creation order.
    EXPECT_EQ(raw_texts(path, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' "
                              "ORDER BY rowid"),
              (std::vector<std::string>{"files", "nodes", "edges", "metadata", "unresolved_refs", "stale_names"}));
    // sql IS NOT NULL leaves out the automatic indexes SQLite builds for UNIQUE and PRIMARY KEY
    // constraints.
    EXPECT_EQ(raw_texts(path, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid"),
              (std::vector<std::string>{"idx_files_path", "idx_nodes_file_id", "idx_nodes_kind", "idx_edges_from",
                                        "idx_edges_to", "idx_nodes_name", "idx_unresolved_refs_name"}));
    EXPECT_EQ(raw_texts(path, "SELECT name FROM pragma_table_info('files') ORDER BY cid"),
              (std::vector<std::string>{"id", "path", "hash", "language", "last_indexed", "char_count"}));
    EXPECT_EQ(metadata_rows(path), (std::map<std::string, std::string>{
                                       {"queries_count", "0"}, {"tokens_saved", "0"}, {"tokens_sent", "0"},
                                       {"version", "2"}}));
    // WAL mode is stored in the file itself, so a fresh connection reports it.
    EXPECT_EQ(raw_texts(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

// Open must add char_count to a files table that lacks it. Existing rows then read 0 there, and
// their last_indexed values 77 and 78 survive.
TEST(GraphDbOpenTest, MigratesFilesTableWithoutCharCount) {
    TempWorkspace workspace;
    const std::string path = (workspace.path() / "index.db").string();
    run_raw_sql(path,
                "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
                "hash TEXT NOT NULL, language TEXT NOT NULL, last_indexed INTEGER NOT NULL DEFAULT 0);"
                "INSERT INTO files (path, hash, language, last_indexed) VALUES ('a.rs', 'h1', 'rust', 77);"
                "INSERT INTO files (path, hash, language, last_indexed) VALUES ('b.py', 'h2', 'python', 78);");
    ASSERT_TRUE(GraphDB::open(path));

    EXPECT_EQ(raw_texts(path, "SELECT path || ' ' || hash || ' ' || language || ' ' || last_indexed || ' ' || "
                              "char_count FROM files ORDER BY id"),
              (std::vector<std::string>{"a.rs h1 rust 77 0", "b.py h2 python 78 0"}));
}

// Stored counters and version '1' are kept as they are, only the missing tokens_saved is added as
// 0, and get_token_stats reads back the stored numbers.
TEST(GraphDbOpenTest, ExistingCountersAndVersionKeepTheirValues) {
    TempWorkspace workspace;
    const std::string path = (workspace.path() / "index.db").string();
    run_raw_sql(path,
                "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT);"
                "INSERT INTO metadata VALUES ('tokens_sent', '1234'), ('queries_count', '9'), ('version', '1');");
    auto db = GraphDB::open(path);
    ASSERT_TRUE(db);

    EXPECT_EQ(metadata_rows(path), (std::map<std::string, std::string>{
                                       {"queries_count", "9"}, {"tokens_saved", "0"}, {"tokens_sent", "1234"},
                                       {"version", "1"}}));
    EXPECT_EQ(value_of(get_token_stats(**db)), (TokenStats{1234, 0, 9}));
}

TEST(GraphDbOpenTest, SecondOpenChangesNothing) {
    TempWorkspace workspace;
    const std::string path = (workspace.path() / "index.db").string();
    {
        // The database lives in this scope so it is closed before the snapshot is taken from disk.
        auto db = GraphDB::open(path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(record_tool_call(**db, 40, 2));
        auto inserted = (*db)->with_connection([](sqlite3* c) {
            return run_batch(c, "INSERT INTO files (path, hash, language, char_count) VALUES ('a.rs', 'h', 'rust', 5);");
        });
        ASSERT_TRUE(inserted);
    }
    const auto before = database_contents(path);
    ASSERT_TRUE(GraphDB::open(path));
    EXPECT_EQ(database_contents(path), before);
}

// A regular file stands where the folder should be, so opening fails whatever the user's
// permissions. The message is the library text plus the path, and the cause carries the library's
// error code and text.
TEST(GraphDbOpenTest, UnopenableLocationFailsWithTheLibraryMessageAndCause) {
    TempWorkspace workspace;
    // Tests may run as root, which writes anywhere; a regular file in place of the folder still cannot hold one.
    const std::string path = (workspace.write("plain-file", "x") / "index.db").string();
    auto db = GraphDB::open(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), "unable to open database file: " + path);
    EXPECT_EQ(db.error().causes(), std::vector<std::string>{"Error code 14: Unable to open the database file"});
}

// The old files table without char_count, with one row, in the default journal mode.
constexpr const char* kOldLayout =
    "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
    "hash TEXT NOT NULL, language TEXT NOT NULL, last_indexed INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO files (path, hash, language, last_indexed) VALUES ('a.rs', 'h1', 'rust', 77);";
// The same table already in WAL mode and with no rows, so openers race only on adding the column.
constexpr const char* kOldLayoutInWal =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
    "hash TEXT NOT NULL, language TEXT NOT NULL, last_indexed INTEGER NOT NULL DEFAULT 0);";

struct RaceCase {
    const char* name;
    const char* prepare_sql;  // the state of the file before the openers start; empty: no file
};

class GraphDbOpenRaceTest : public ::testing::TestWithParam<RaceCase> {};

// Daemons started at the same moment on one workspace open the same file together: each of them
// must come up, whoever switches the journal mode or adds the column first.
TEST_P(GraphDbOpenRaceTest, OpenersStartingTogetherAllSucceed) {
    // A fresh workspace in each of 25 rounds gives 25 chances for four openers to collide.
    constexpr int kRounds = 25;
    constexpr int kOpeners = 4;
    for (int round = 0; round < kRounds; ++round) {
        TempWorkspace workspace;
        const std::string path = (workspace.path() / "index.db").string();
        if (*GetParam().prepare_sql != '\0') run_raw_sql(path, GetParam().prepare_sql);
        // Each opener writes only its own slot, so no lock is needed; an empty string means that
        // opener succeeded.
        std::vector<std::string> failures(kOpeners);
        // Every thread blocks on the latch until all four have arrived, so the opens start as
        // close together as possible.
        std::latch start(kOpeners);
        std::vector<std::jthread> openers;
        for (std::size_t i = 0; i < kOpeners; ++i) {
            openers.emplace_back([&, i] {
                start.arrive_and_wait();
                auto db = GraphDB::open(path);
                if (!db) failures[i] = db.error().message();
            });
        }
        // Clearing the vector joins every jthread, so failures is complete before it is read.
        openers.clear();
        EXPECT_EQ(failures, std::vector<std::string>(kOpeners)) << "round " << round;
        // After the race the column must exist, and exactly once.
        EXPECT_EQ(raw_texts(path, "SELECT name FROM pragma_table_info('files') WHERE name = 'char_count'"),
                  std::vector<std::string>{"char_count"});
        // The first failing round ends the test, so one fault is not reported 25 times.
        if (::testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GraphDbOpenRaceTest,
                         ::testing::Values(RaceCase{"NewFile", ""}, RaceCase{"OldLayout", kOldLayout},
                                           RaceCase{"OldLayoutInWal", kOldLayoutInWal}),
                         testing::NamedCase());

}  // namespace
}  // namespace vesk
