/*
 * Tests the counters that record_tool_call adds to in the metadata table and that get_token_stats
 * reads back, and the row counts from get_index_counts. The stored helper reads a metadata value
 * as raw text, so the tests check what is kept on disk as well as what the reader reports. Odd
 * stored text, NULL values, missing rows and a missing table each get a case.
 */
#include <gtest/gtest.h>

#include "graph/counters.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::value_of;
using testing::error_message;

class CountersTest : public testing::StoreTest {
protected:
    // The markers "<missing>", "<null>" and "<error>" keep a missing row, a NULL value and a
    // failed read apart from any real stored text.
    std::string stored(std::string_view key) {
        auto value = db().with_connection([&](sqlite3* c) -> Result<std::string> {
            auto statement = Statement::prepare(c, "SELECT value FROM metadata WHERE key = ?");
            if (!statement) return fail(statement.error());
            if (auto bound = statement->bind(1, key); !bound) return fail(bound.error());
            auto row = statement->step();
            if (!row) return fail(row.error());
            if (!*row) return std::string("<missing>");
            auto text = statement->read_optional_text(0);
            if (!text) return fail(text.error());
            return text->value_or("<null>");
        });
        return value.value_or("<error>");
    }
};

TEST_F(CountersTest, RecordedCallsAccumulate) {
    // A fresh store reads all zeros. Each call adds its two amounts to the first two fields and 1
    // to the third: 100+20-130 gives -10 sent and 0+5-1 gives 4 saved after three calls.
    EXPECT_EQ(value_of(get_token_stats(db())), (TokenStats{0, 0, 0}));
    ASSERT_TRUE(record_tool_call(db(), 100, 0));
    EXPECT_EQ(value_of(get_token_stats(db())), (TokenStats{100, 0, 1}));
    ASSERT_TRUE(record_tool_call(db(), 20, 5));
    EXPECT_EQ(value_of(get_token_stats(db())), (TokenStats{120, 5, 2}));
    ASSERT_TRUE(record_tool_call(db(), -130, -1));
    EXPECT_EQ(value_of(get_token_stats(db())), (TokenStats{-10, 4, 3}));
    // The negative sum is written back as the text "-10".
    EXPECT_EQ(stored("tokens_sent"), "-10");
}

TEST_F(CountersTest, MissingCounterReadsZeroAndStaysMissing) {
    exec("DELETE FROM metadata WHERE key = 'tokens_saved';");
    // With the tokens_saved row deleted, the 3 saved by this call is not reported, and the row is
    // not created again.
    ASSERT_TRUE(record_tool_call(db(), 7, 3));
    EXPECT_EQ(value_of(get_token_stats(db())), (TokenStats{7, 0, 1}));
    EXPECT_EQ(stored("tokens_saved"), "<missing>");
}

TEST_F(CountersTest, StoredTextConvertsTheWaySqliteCastsIt) {
    struct Case {
        std::string stored;
        std::int64_t reads;
        std::string after_adding_5;
    };
    // Each stored text reads as its leading integer and is then written back with 5 added. "  -3"
    // reads -3 and becomes "2", and "7.9" reads 7 and becomes "12". Text with no leading number,
    // including the empty string, reads 0.
    const Case cases[] = {
        {"12abc", 12, "17"}, {"abc", 0, "5"}, {"  -3", -3, "2"}, {"+4", 4, "9"}, {"", 0, "5"}, {"7.9", 7, "12"},
    };
    for (const auto& c : cases) {
        exec("UPDATE metadata SET value = '" + c.stored + "' WHERE key = 'tokens_sent';");
        EXPECT_EQ(value_of(get_token_stats(db())).tokens_sent, c.reads) << c.stored;
        ASSERT_TRUE(record_tool_call(db(), 5, 0));
        EXPECT_EQ(stored("tokens_sent"), c.after_adding_5) << c.stored;
    }
}

TEST_F(CountersTest, NullCounterReadsZero) {
    // A NULL queries_count reads as 0, the same as the fresh zero counts around it.
    exec("UPDATE metadata SET value = NULL WHERE key = 'queries_count';");
    EXPECT_EQ(value_of(get_token_stats(db())), (TokenStats{0, 0, 0}));
}

TEST_F(CountersTest, MissingMetadataTableFailsRecordingButNotTheReport) {
    exec("DROP TABLE metadata;");
    // With the table gone the report still returns zeros, while recording passes SQLite's error
    // back to the caller.
    EXPECT_EQ(value_of(get_token_stats(db())), (TokenStats{0, 0, 0}));
    EXPECT_EQ(error_message(record_tool_call(db(), 1, 1)), "no such table: metadata");
}

TEST_F(CountersTest, IndexCountsCountEveryRow) {
    EXPECT_EQ(value_of(get_index_counts(db())), (IndexCounts{0, 0, 0}));
    // Inserts two files, three nodes and one edge, which gives the counts {2, 3, 1}.
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a', 'h', 'go'), (2, 'b', 'h', 'go');"
         "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (1, 1, 'x', 'function', 1, 1),"
         " (2, 2, 'y', 'function', 1, 1), (3, 2, 'z', 'function', 2, 1);"
         "INSERT INTO edges VALUES (1, 2, 'import');");
    EXPECT_EQ(value_of(get_index_counts(db())), (IndexCounts{2, 3, 1}));
    exec("DROP TABLE edges;");
    // Dropping one counted table fails the whole call rather than giving a partial result.
    EXPECT_EQ(error_message(get_index_counts(db())), "no such table: edges");
}

}  // namespace
}  // namespace vesk
