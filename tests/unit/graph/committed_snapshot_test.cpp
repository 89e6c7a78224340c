// Long reads of a whole table run on a side connection that sees what is committed and never
// takes the connection lock, so requests go on while they run.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "graph/graph_db.hpp"
#include "graph/node_queries.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::value_of;

// Counts files through with_committed_snapshot rather than the store's locked connection, so the
// result shows what the snapshot read sees and not what the caller's own statement would see.
std::int64_t committed_files(GraphDB& db) {
    return value_of(
        db.with_committed_snapshot([](sqlite3* c) { return testing::read_integer(c, "SELECT COUNT(*) FROM files"); }));
}

class CommittedSnapshotTest : public testing::StoreTest {};

TEST_F(CommittedSnapshotTest, SeesWhatTheCallingThreadsGroupWroteAndTheGroupGoesOn) {
    WriteGroup group(db());
    exec("INSERT INTO files (path, hash, language) VALUES ('a.go', 'h', 'go')");
    // Inside this thread's own open group, the first insert already counts as 1. The group then
    // takes a second insert and finishes, which shows the read did not end or disturb it.
    EXPECT_EQ(committed_files(db()), 1);
    exec("INSERT INTO files (path, hash, language) VALUES ('b.go', 'h', 'go')");
    ASSERT_TRUE(group.finish());
    EXPECT_EQ(committed_files(db()), 2);
}

TEST_F(CommittedSnapshotTest, NeitherSeesNorWaitsForAnotherThreadsOpenGroup) {
    exec("INSERT INTO files (path, hash, language) VALUES ('a.go', 'h', 'go')");
    std::latch written(1), read(1);
    std::thread writer([&] {
        WriteGroup group(db());
        exec("INSERT INTO files (path, hash, language) VALUES ('b.go', 'h', 'go')");
        written.count_down();
        read.wait();
        EXPECT_TRUE(group.finish());
    });
    // The writer's b.go row is not counted while its group is still open. The read returns 1 while
    // the writer is blocked on `read`, so the read did not wait for that group to finish.
    written.wait();
    EXPECT_EQ(committed_files(db()), 1);
    read.count_down();
    writer.join();
    EXPECT_EQ(committed_files(db()), 2);
}

TEST(CommittedSnapshotMemoryTest, AStoreWithoutAFileReadsOnItsOneConnection) {
    // With ":memory:" there is no file for a side connection to open. The snapshot read must
    // therefore see rows written through exec_sql on the store's one connection.
    auto opened = GraphDB::open(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    GraphDB& db = **opened;
    testing::exec_sql(db, "INSERT INTO files (id, path, hash, language) VALUES (1, 'a.go', 'h', 'go');"
                          "INSERT INTO nodes (id, file_id, name, kind, line, col, is_exported) VALUES"
                          " (1, 1, 'Run', 'function', 1, 1, 1)");
    EXPECT_EQ(committed_files(db), 1);
    // The single exported function inserted above is the only entry the committed symbol index
    // returns.
    EXPECT_EQ(value_of(get_committed_symbol_index(db)), (SymbolIndex{{"Run", {{1, 1, true}}}}));
}

}  // namespace
}  // namespace vesk
