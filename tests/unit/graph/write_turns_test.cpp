// Two stores open on one database file stand for two processes: each has its own connection, its
// own lock and its own turn descriptors. One writes group after group without a pause, as a pass
// over a large tree does; the other's writes must get in about as soon as a group ends, never
// only by luck before their busy timeout runs out.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graph/counters.hpp"
#include "graph/graph_db.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WriteTurnsTest : public testing::StoreTest {
protected:
    std::shared_ptr<GraphDB> open_other() {
        auto other = GraphDB::open(db_path());
        EXPECT_TRUE(other) << other.error().message();
        return other ? std::move(*other) : nullptr;
    }
};

// Stores rows as fast as it can in one write group until told to stop (or for twice the busy
// timeout, the longest any writer it competes with may wait).
class BusyPass {
public:
    explicit BusyPass(GraphDB& db) : thread_([this, &db] { run(db); }) {}
    ~BusyPass() { stop(); }
    BusyPass(const BusyPass&) = delete;
    BusyPass& operator=(const BusyPass&) = delete;

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long long rows() const { return rows_.load(); }

private:
    void run(GraphDB& db) {
        WriteGroup group(db);
        const auto deadline = Clock::now() + 10s;
        while (!stopping_ && Clock::now() < deadline) {
            testing::exec_sql(db, fmt::format("INSERT INTO files (path, hash, language) VALUES ('f{}', 'h', 'go')",
                                              rows_.load()));
            ++rows_;
            group.file_done();
        }
        EXPECT_TRUE(group.finish());
    }

    std::atomic<bool> stopping_{false};
    std::atomic<long long> rows_{0};
    std::thread thread_;
};

TEST_F(WriteTurnsTest, AnotherProcessesWritesGetInWhileAPassWritesWithoutPause) {
    std::shared_ptr<GraphDB> other = open_other();
    ASSERT_NE(other, nullptr);
    BusyPass pass(db());
    while (pass.rows() < 1000) std::this_thread::sleep_for(1ms);

    constexpr int kWrites = 20;
    const long long rows_before = pass.rows();
    std::vector<long long> waits_ms;
    for (int i = 0; i < kWrites; ++i) {
        const auto started = Clock::now();
        const Status recorded = record_tool_call(*other, 10, 0);
        waits_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        ASSERT_TRUE(recorded) << "write " << i << " after " << waits_ms.back() << " ms: " << recorded.error().message();
        // A group's age is 50 ms; a second is far beyond any wait for one group, far below the
        // busy timeout that a writer left to luck runs into.
        EXPECT_LT(waits_ms.back(), 1000) << "write " << i;
    }
    const long long rows_meanwhile = pass.rows() - rows_before;
    pass.stop();
    std::string figures;
    for (long long wait : waits_ms) figures += fmt::format(" {}", wait);
    std::printf("waits of the other process's writes (ms):%s; rows the pass stored meanwhile: %lld\n", figures.c_str(),
                rows_meanwhile);
    EXPECT_EQ(query_integer("SELECT CAST(value AS INTEGER) FROM metadata WHERE key = 'queries_count'"), kWrites);
    EXPECT_GT(rows_meanwhile, 0) << "the pass was meant to go on writing meanwhile";
}

TEST_F(WriteTurnsTest, AnotherProcessOpensTheStoreWhileAPassWritesWithoutPause) {
    BusyPass pass(db());
    while (pass.rows() < 1000) std::this_thread::sleep_for(1ms);
    const auto started = Clock::now();
    // Opening seeds the counters, which takes the write lock.
    std::shared_ptr<GraphDB> other = open_other();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    pass.stop();
    std::printf("the second store opened after %lld ms\n", static_cast<long long>(waited));
    EXPECT_NE(other, nullptr);
    EXPECT_LT(waited, 1000);
}

}  // namespace
}  // namespace vesk
