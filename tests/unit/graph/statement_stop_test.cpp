// Once the daemon stops, no statement on any of the store's connections runs on without bound.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graph/graph_db.hpp"
#include "store_fixture.hpp"
#include "support/case_names.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Counts for ever, holding one row at a time.
constexpr const char* kEndless =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n";

// The endless statements of a case, with the connections they run on, so a test can end them
// itself when the store fails to.
class EndlessReads {
public:
    Status run(sqlite3* c) {
        {
            std::lock_guard lock(mutex_);
            connections_.push_back(c);
            // Once, for the first statement: a latch counted below zero never opens.
            if (connections_.size() == 1) started_.count_down();
        }
        auto count = testing::read_integer(c, kEndless);
        if (!count) return fail(count.error());
        return {};
    }
    void wait_started() { started_.wait(); }
    void interrupt_all() {
        std::lock_guard lock(mutex_);
        for (sqlite3* c : connections_) sqlite3_interrupt(c);
    }

private:
    std::mutex mutex_;
    std::vector<sqlite3*> connections_;
    std::latch started_{1};
};

struct StopCase {
    const char* name;
    std::function<Status(GraphDB&, EndlessReads&)> read;
};

class StatementStopTest : public testing::StoreTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StatementStopTest, EndlessStatementEndsWithinTheGraceOfAStop) {
    EndlessReads reads;
    auto outcome = std::async(std::launch::async, [&] { return GetParam().read(db(), reads); });
    reads.wait_started();
    // Running before the stop, and still running past the moment it comes.
    std::this_thread::sleep_for(50ms);
    const auto stopped = std::chrono::steady_clock::now();
    db().stop_statements();
    const bool ended = outcome.wait_for(StatementStop::kGrace + 5s) == std::future_status::ready;
    if (!ended) reads.interrupt_all();
    ASSERT_TRUE(ended) << "the statement ran on after the stop";
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, StatementStop::kGrace - 50ms);
    const Status read = outcome.get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "interrupted");
}

INSTANTIATE_TEST_SUITE_P(
    Connections, StatementStopTest,
    ::testing::Values(
        StopCase{"StoreConnection",
                 [](GraphDB& db, EndlessReads& reads) {
                     return db.with_connection([&](sqlite3* c) { return reads.run(c); });
                 }},
        StopCase{"CommittedSnapshot",
                 [](GraphDB& db, EndlessReads& reads) {
                     return db.with_committed_snapshot([&](sqlite3* c) { return reads.run(c); });
                 }},
        StopCase{"ParallelReaders",
                 [](GraphDB& db, EndlessReads& reads) {
                     return db.read_in_parallel(2, 2, [&](sqlite3* c, std::size_t) { return reads.run(c); });
                 }}),
    testing::NamedCase());

class StatementStopGraceTest : public testing::StoreTest {};

// A pass that is told to stop finishes the file in hand: its statements still run and commit.
TEST_F(StatementStopGraceTest, StatementsWithinTheGraceStillRunAndCommit) {
    db().stop_statements();
    WriteGroup group(db());
    exec("INSERT INTO files (path, hash, language) VALUES ('a.go', 'h', 'go')");
    ASSERT_TRUE(group.finish());
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM files"), 1);
}

}  // namespace
}  // namespace vesk
