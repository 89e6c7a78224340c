// Copying the write-ahead log into the database file (a checkpoint) takes longer than a request
// should wait. While a pass writes, a request's commit leaves it to the pass, which makes it
// between two of its groups; with no pass, the commit that fills the log makes it at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "graph/graph_db.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

// One commit of some 1,500 pages, past the size at which the log is copied.
constexpr std::string_view kFillTheLog =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
    " INSERT INTO metadata (key, value) SELECT 'filler' || i, hex(randomblob(2000)) FROM n";

class CheckpointTest : public testing::StoreTest {
protected:
    std::uintmax_t database_bytes() const { return std::filesystem::file_size(db_path()); }
};

TEST_F(CheckpointTest, WithoutAPassTheCommitThatFillsTheLogCopiesIt) {
    const std::uintmax_t before = database_bytes();
    exec(kFillTheLog);
    EXPECT_GT(database_bytes(), before + 1000 * 4096);
}

TEST_F(CheckpointTest, DuringAPassARequestLeavesTheCopyToThePasssNextGroup) {
    std::latch grouped(1), filled(1), resumed(1);
    std::thread pass([&] {
        WriteGroup group(db());
        exec("INSERT INTO files (path, hash, language) VALUES ('a.go', 'h', 'go')");
        group.file_done();
        grouped.count_down();
        filled.wait();
        // The request committed this group; the next statement opens another.
        exec("INSERT INTO files (path, hash, language) VALUES ('b.go', 'h', 'go')");
        resumed.count_down();
        EXPECT_TRUE(group.finish());
    });
    grouped.wait();
    const std::uintmax_t before = database_bytes();
    exec(kFillTheLog);
    EXPECT_LT(database_bytes(), before + 1000 * 4096);
    filled.count_down();
    resumed.wait();
    EXPECT_GT(database_bytes(), before + 1000 * 4096);
    pass.join();
}

}  // namespace
}  // namespace vesk
