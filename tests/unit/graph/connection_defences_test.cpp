// Every connection of the store runs as for a file from elsewhere: whatever the file holds, or
// comes to hold, nothing of its own runs there.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "graph/graph_db.hpp"
#include "store_fixture.hpp"
#include "support/case_names.hpp"

namespace vesk {
namespace {

using testing::read_integer;

// Each case names one way into the store's connections. The name labels the parameterised test
// through NamedCase.
struct ConnectionCase {
    const char* name;
    // Runs the operation on one of the store's connections.
    std::function<Status(GraphDB&, const std::function<Status(sqlite3*)>&)> on;
};

class ConnectionDefencesTest : public testing::StoreTest, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionDefencesTest, SchemaIsUntrustedAndViewsDoNotRun) {
    exec("CREATE VIEW every_path AS SELECT path FROM files");
    std::int64_t trusted = -1;
    std::string view_error;
    const Status done = GetParam().on(db(), [&](sqlite3* c) -> Status {
        trusted = read_integer(c, "PRAGMA trusted_schema").value_or(-1);
        auto read = read_integer(c, "SELECT COUNT(*) FROM every_path");
        // "<read>" marks a view read that succeeded, so the comparison with the prohibition
        // message below would fail and show that the view ran.
        view_error = read ? "<read>" : read.error().message();
        return {};
    });
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(trusted, 0);
    EXPECT_EQ(view_error, "access to view \"every_path\" prohibited");
}

INSTANTIATE_TEST_SUITE_P(
    Connections, ConnectionDefencesTest,
    ::testing::Values(ConnectionCase{"StoreConnection",
                                     [](GraphDB& db, const std::function<Status(sqlite3*)>& operation) {
                                         return db.with_connection(operation);
                                     }},
                      ConnectionCase{"CommittedSnapshot",
                                     [](GraphDB& db, const std::function<Status(sqlite3*)>& operation) {
                                         return db.with_committed_snapshot(operation);
                                     }},
                      ConnectionCase{"ParallelReaders",
                                     [](GraphDB& db, const std::function<Status(sqlite3*)>& operation) {
                                         // The worker index is ignored, so the same operation runs
                                         // here as it does for the other two cases.
                                         return db.read_in_parallel(
                                             1, 1, [&](sqlite3* c, std::size_t) { return operation(c); });
                                     }}),
    testing::NamedCase());

class ConnectionDefencesWriteTest : public testing::StoreTest {};

// A trigger that keeps a row alive is never fired, while the store's own cascades still act.
TEST_F(ConnectionDefencesWriteTest, TriggersDoNotFireButCascadesAct) {
    // All four statements run in one exec. The RAISE(IGNORE) trigger would skip the file's
    // deletion if it fired, and the nodes row hangs off file 1.
    exec("CREATE TRIGGER keep_rows BEFORE DELETE ON files BEGIN SELECT RAISE(IGNORE); END;"
         "INSERT INTO files (id, path, hash, language) VALUES (1, 'a.go', 'h', 'go');"
         "INSERT INTO nodes (file_id, name, kind, line, col) VALUES (1, 'main', 'function', 1, 1);"
         "DELETE FROM files;");
    // Both counts reach zero, which shows the trigger never ran and the file's deletion cascaded
    // to its node.
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes"), 0);
}

TEST_F(ConnectionDefencesWriteTest, SchemaCannotBeRewritten) {
    // Turning on writable_schema and updating the schema row happen in one batch. The batch fails
    // with the message below, which names sqlite_master even though the statement wrote
    // sqlite_schema.
    const Status rewritten = db().with_connection([](sqlite3* c) {
        return run_batch(c, "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = 'x' WHERE name = 'files';");
    });
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error().message(), "table sqlite_master may not be modified");
}

}  // namespace
}  // namespace vesk
