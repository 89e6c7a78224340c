// Whole-table scans split into parts run at once, each part on a read-only connection of its own;
// every part must see the same committed state, and no part may leave its connection stuck in a
// read of an old state.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "graph/graph_db.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::error_message;

Result<std::int64_t> count_files(sqlite3* c) { return testing::read_integer(c, "SELECT COUNT(*) FROM files"); }

// The file count each part saw.
std::vector<std::int64_t> counts_by_part(GraphDB& db, std::size_t parts) {
    std::vector<std::int64_t> counts(parts, -1);
    const Status read = db.read_in_parallel(parts, parts, [&](sqlite3* c, std::size_t part) -> Status {
        auto count = count_files(c);
        if (!count) return fail(count.error());
        counts[part] = *count;
        return {};
    });
    EXPECT_TRUE(read) << read.error().message();
    return counts;
}

class ParallelReadsTest : public testing::StoreTest {
protected:
    void insert_file(const std::string& path) {
        exec("INSERT INTO files (path, hash, language) VALUES ('" + path + "', 'h', 'go')");
    }
};

TEST_F(ParallelReadsTest, EveryPartSeesWhatIsCommittedAndLaterCallsSeeLaterCommits) {
    insert_file("a.go");
    EXPECT_EQ(counts_by_part(db(), 3), (std::vector<std::int64_t>{1, 1, 1}));
    insert_file("b.go");
    EXPECT_EQ(counts_by_part(db(), 3), (std::vector<std::int64_t>{2, 2, 2}));
    EXPECT_EQ(counts_by_part(db(), 1), (std::vector<std::int64_t>{2}));
}

// The calling thread reads the parts of the readers the system refused a thread.
TEST_F(ParallelReadsTest, RefusedReaderThreadsCostNoPart) {
    insert_file("a.go");
    insert_file("b.go");
    for (const std::size_t starts : {std::size_t{0}, std::size_t{2}}) {
        const ThreadStartLimit limit(starts);
        EXPECT_EQ(counts_by_part(db(), 5), (std::vector<std::int64_t>{2, 2, 2, 2, 2})) << starts;
    }
}

// As any request does, the read first commits the group another thread has open, so its rows
// are neither hidden from the parts nor lost; the group then goes on.
TEST_F(ParallelReadsTest, AnotherThreadsOpenGroupIsCommittedFirst) {
    std::latch written(1), read(1);
    std::thread writer([&] {
        WriteGroup group(db());
        insert_file("a.go");
        written.count_down();
        read.wait();
        insert_file("b.go");
        EXPECT_TRUE(group.finish());
    });
    written.wait();
    EXPECT_EQ(counts_by_part(db(), 2), (std::vector<std::int64_t>{1, 1}));
    read.count_down();
    writer.join();
    EXPECT_EQ(counts_by_part(db(), 2), (std::vector<std::int64_t>{2, 2}));
}

TEST_F(ParallelReadsTest, TheCallingThreadsOwnGroupIsSeen) {
    WriteGroup group(db());
    insert_file("a.go");
    EXPECT_EQ(counts_by_part(db(), 2), (std::vector<std::int64_t>{1, 1}));
    insert_file("b.go");
    ASSERT_TRUE(group.finish());
    EXPECT_EQ(counts_by_part(db(), 2), (std::vector<std::int64_t>{2, 2}));
}

// With fewer readers than parts, the readers share the parts out: each part runs once, and
// every reader but the last to start can go on to another part.
TEST_F(ParallelReadsTest, FewerReadersThanPartsRunEveryPartOnce) {
    insert_file("a.go");
    std::vector<std::atomic<int>> runs(9);
    const Status read = db().read_in_parallel(9, 3, [&](sqlite3* c, std::size_t part) -> Status {
        ++runs[part];
        return count_files(c).value_or(0) == 1 ? Status() : fail("the part did not see the row");
    });
    EXPECT_TRUE(read) << read.error().message();
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
    EXPECT_TRUE(db().read_in_parallel(0, 3, [](sqlite3*, std::size_t) -> Status { return fail("no part"); }));
}

TEST_F(ParallelReadsTest, FailsWithTheFirstFailingPartInPartOrderAfterAllHaveRun) {
    std::atomic<int> ran{0};
    const Status read = db().read_in_parallel(4, 2, [&](sqlite3*, std::size_t part) -> Status {
        ++ran;
        if (part == 3) return fail("part three failed");
        if (part == 2) return fail("part two failed");
        return {};
    });
    EXPECT_EQ(error_message(read), "part two failed");
    EXPECT_EQ(ran.load(), 4);
}

// A part that throws must not leave its connection inside its read: the next call would read
// the old state.
TEST_F(ParallelReadsTest, AThrowingPartIsRethrownAndTheReadersReadOnAfterIt) {
    insert_file("a.go");
    EXPECT_THROW((void)db().read_in_parallel(3, 3,
                                             [](sqlite3* c, std::size_t part) -> Status {
                                                 if (part == 1) throw std::runtime_error("boom");
                                                 return count_files(c) ? Status() : fail("count failed");
                                             }),
                 std::runtime_error);
    insert_file("b.go");
    EXPECT_EQ(counts_by_part(db(), 3), (std::vector<std::int64_t>{2, 2, 2}));
}

TEST_F(ParallelReadsTest, PoisonedLockFailsTheRead) {
    EXPECT_THROW(db().with_connection([](sqlite3*) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    bool ran = false;
    const Status read = db().read_in_parallel(2, 2, [&](sqlite3*, std::size_t) -> Status {
        ran = true;
        return {};
    });
    EXPECT_EQ(error_message(read).rfind("DB mutex poisoned: ", 0), 0u);
    EXPECT_FALSE(ran);
}

TEST(ParallelReadsMemoryTest, AStoreWithoutAFileRunsThePartsInOrderOnItsOneConnection) {
    auto opened = GraphDB::open(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    GraphDB& db = **opened;
    testing::exec_sql(db, "INSERT INTO files (path, hash, language) VALUES ('a.go', 'h', 'go')");
    std::vector<std::size_t> order;
    const Status read = db.read_in_parallel(3, 3, [&](sqlite3* c, std::size_t part) -> Status {
        order.push_back(part);
        return count_files(c).value_or(0) == 1 ? Status() : fail("the part did not see the row");
    });
    EXPECT_TRUE(read) << read.error().message();
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace vesk
