/*
 * Tests the store queries used by the pipeline. They cover per-file character counts and their
 * total, files ranked by how many edges tie them to a kept set, and search_symbols_by_words. That
 * last one must give exactly what search_symbols gives when run once per word with the results
 * joined, failures included. Rows go straight into the tables so any value, even an unreadable
 * one, can be set. The last test checks that these calls fail once a throwing with_connection has
 * poisoned the lock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/node_queries.hpp"
#include "graph/pipeline_queries.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::error_message;
using testing::value_of;

class PipelineQueriesTest : public testing::StoreTest {};

TEST_F(PipelineQueriesTest, CharCountsMapEveryFile) {
    exec("INSERT INTO files (id, path, hash, language, char_count) VALUES"
         " (1, 'a.go', 'h', 'go', 120), (2, 'b.md', 'h', 'markdown', 0), (7, 'c.rs', 'h', 'rust', 3)");
    // The map is keyed by file id, not position: ids 1, 2 and 7. The total is 120 + 0 + 3 = 123,
    // with the zero-count file included.
    EXPECT_EQ(value_of(get_char_counts(db())), (CharCounts{{1, 120}, {2, 0}, {7, 3}}));
    EXPECT_EQ(value_of(get_total_char_count(db())), 123);
}

TEST_F(PipelineQueriesTest, EmptyStoreSumsToZero) {
    // An empty store gives an empty map and a total of 0, not an error.
    EXPECT_EQ(value_of(get_char_counts(db())), CharCounts{});
    EXPECT_EQ(value_of(get_total_char_count(db())), 0);
}

TEST_F(PipelineQueriesTest, CharCountThatIsNoIntegerFails) {
    // Text in char_count fails both calls. The total does not skip the bad row.
    exec("INSERT INTO files (id, path, hash, language, char_count) VALUES (1, 'a.go', 'h', 'go', 'many')");
    EXPECT_FALSE(get_char_counts(db()));
    EXPECT_FALSE(get_total_char_count(db()));
}

// Kept files k1 and k2. o1 is linked by 3 edges (2 out of the kept set, 1 into it), o2 and o3
// by 1 each (ties by path), and the edge between k1 and k2 counts for neither.
TEST_F(PipelineQueriesTest, RelatedFilesRankByEdgesBothWays) {
    // Edges 1→3, 2→4 and 4→1 tie o1 (nodes 3 and 4) to the kept set three times. o3 (node 5) and
    // o2 (node 6) get one edge each. Edge 1→2 joins two kept files and counts for neither. o3 has
    // the smaller file id, so listing o2 first shows ties break by path.
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'k1', 'h', 'go'), (2, 'k2', 'h', 'go'),"
         " (3, 'o1', 'h', 'go'), (4, 'o3', 'h', 'go'), (5, 'o2', 'h', 'go');"
         "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (1, 1, 'a', 'function', 1, 1),"
         " (2, 2, 'b', 'function', 1, 1), (3, 3, 'c', 'function', 1, 1), (4, 3, 'd', 'function', 2, 1),"
         " (5, 4, 'e', 'function', 1, 1), (6, 5, 'f', 'function', 1, 1);"
         "INSERT INTO edges (from_id, to_id, kind) VALUES (1, 3, 'function_call'), (2, 4, 'function_call'),"
         " (4, 1, 'import'), (5, 2, 'import'), (1, 6, 'type_reference'), (1, 2, 'function_call');");
    EXPECT_EQ(value_of(get_related_files(db(), {"k1", "k2"})),
              (std::vector<RelatedFile>{{"o1", 3}, {"o2", 1}, {"o3", 1}}));
    // From o1's side: k1 is linked by 1→3 and 4→1, giving 2, and k2 by 2→4, giving 1. Edges are
    // counted in both directions.
    EXPECT_EQ(value_of(get_related_files(db(), {"o1"})), (std::vector<RelatedFile>{{"k1", 2}, {"k2", 1}}));
    // A path that is not stored gives an empty list, not an error.
    EXPECT_EQ(value_of(get_related_files(db(), {"missing"})), std::vector<RelatedFile>{});
}

TEST_F(PipelineQueriesTest, RelatedFilesStopAtTen) {
    // Twelve files, ids 2 to 13, each get one import edge from the kept file's node.
    std::string sql = "INSERT INTO files (id, path, hash, language) VALUES (1, 'kept', 'h', 'go');"
                      "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (1, 1, 'k', 'function', 1, 1);";
    for (int i = 2; i <= 13; ++i) {
        // File i takes path f(i+10), so the paths run f12 to f23 and every count is 1. Sorted by
        // path, the first ten end at f21 and f22 and f23 are dropped.
        sql += "INSERT INTO files (id, path, hash, language) VALUES (" + std::to_string(i) + ", 'f" +
               std::to_string(i + 10) + "', 'h', 'go');";
        sql += "INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (" + std::to_string(i) + ", " +
               std::to_string(i) + ", 'n', 'function', 1, 1);";
        sql += "INSERT INTO edges (from_id, to_id, kind) VALUES (1, " + std::to_string(i) + ", 'import');";
    }
    exec(sql);
    const auto rows = value_of(get_related_files(db(), {"kept"}));
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front(), (RelatedFile{"f12", 1}));
    EXPECT_EQ(rows.back(), (RelatedFile{"f21", 1}));
}

// One scan must give exactly what one LIKE query per word gives: ASCII-only case folding, '_' as
// a one-character wildcard, a name ending at a NUL for LIKE, rows in the store's scan order.
class SearchByWordsTest : public PipelineQueriesTest {
protected:
    // b.go (id 2) is inserted before a.go (id 1), so an order by file id or path cannot pass as
    // scan order by accident.
    void SetUp() override {
        PipelineQueriesTest::SetUp();
        exec("INSERT INTO files (id, path, hash, language) VALUES (2, 'b.go', 'h', 'go'), (1, 'a.go', 'h', 'go');");
        // The names mix case, '_' and '-', accented letters in both cases, and non-Latin text.
        // That exercises ASCII-only folding and the '_' wildcard.
        const char* names[] = {"getUserName", "GET_USER", "get-user", "getXuser", "résumé", "RÉSUMÉ", "naïve_parser",
                               "tokenizer", "Token", "x_y_z", "xAyBz", "日本語テキスト", "ÉCOLE", "user"};
        int id = 0;
        // Node k goes to file k % 2 + 1 with line k, so odd ids land in b.go and even ids in a.go.
        for (const char* name : names) {
            ++id;
            exec("INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (" + std::to_string(id) + ", " +
                 std::to_string(id % 2 + 1) + ", '" + name + "', 'function', " + std::to_string(id) + ", 1)");
        }
        // The name holds a NUL with "token" after it. LIKE stops at the NUL, so the scan must not
        // match "token" in this name.
        exec("INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (99, 1, 'a' || char(0) || 'token', "
             "'function', 99, 1)");
    }

    // Gives the expected result: each word's search_symbols hits in word order, with the limit
    // applied per word and duplicates kept. For example, {"nothing", "user", "user"} yields the
    // "user" hits twice.
    std::vector<SymbolHit> per_word(const std::vector<std::string_view>& words, std::int64_t limit) {
        std::vector<SymbolHit> hits;
        for (std::string_view word : words) {
            auto rows = value_of(search_symbols(db(), word, limit));
            hits.insert(hits.end(), rows.begin(), rows.end());
        }
        return hits;
    }
};

TEST_F(SearchByWordsTest, MatchesOneLikeQueryPerWord) {
    // The groups cover case (user/USER), non-ASCII case that must not fold (résumé/RÉSUMÉ), '_'
    // matching any one character (get_user, x_y), text inside a name (ken, 本語), and a repeated
    // word.
    const std::vector<std::vector<std::string_view>> queries = {
        {"user", "USER", "get_user"}, {"résumé", "RÉSUMÉ", "RÉS"}, {"__init", "x_y", "_ol", "a_b"},
        {"token", "ken", "本語", "テキスト"}, {"nothing", "user", "user"}, {"e_e", "ïve"},
    };
    for (const auto& words : queries) {
        // The limits include -1 and 0 so the scan must treat those edge values exactly as
        // search_symbols does.
        for (std::int64_t limit : {-1, 0, 1, 2, 5}) {
            EXPECT_EQ(value_of(search_symbols_by_words(db(), words, limit)), per_word(words, limit))
                << words.front() << " limit " << limit;
        }
    }
}

// A name that is no readable text fails search_symbols only where it matches; the scan then
// leaves the decision to the database.
TEST_F(SearchByWordsTest, UnreadableNamesBehaveAsInTheDatabase) {
    // Two names are stored from raw bytes, one left as a blob and one cast to text.
    exec("INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (100, 1, X'746F6B656E', 'function', 1, 1),"
         " (101, 2, CAST(X'FF75736572' AS TEXT), 'function', 1, 1)");
    // The words are tried one at a time, so a failure can be traced to the one query that produced
    // it.
    for (const std::vector<std::string_view>& words : std::vector<std::vector<std::string_view>>{
             {"token"}, {"user"}, {"zzz"}, {"ÉCOLE"}}) {
        auto scanned = search_symbols_by_words(db(), words, 5);
        auto expected = search_symbols(db(), words.front(), 5);
        // Either both calls fail with the same message or both succeed with the same rows.
        ASSERT_EQ(scanned.has_value(), expected.has_value()) << words.front();
        if (expected) {
            EXPECT_EQ(*scanned, *expected);
        } else {
            EXPECT_EQ(scanned.error().message(), expected.error().message());
        }
    }
}

TEST_F(PipelineQueriesTest, PoisonedLockFailsEveryOperation) {
    // A callback that throws inside with_connection poisons the lock. The exception still reaches
    // the caller, and every later call fails.
    EXPECT_THROW(db().with_connection([](sqlite3*) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(error_message(get_char_counts(db())).rfind("DB mutex poisoned: ", 0), 0u);
    EXPECT_FALSE(get_total_char_count(db()));
    EXPECT_FALSE(get_related_files(db(), {"a"}));
    EXPECT_FALSE(search_symbols_by_words(db(), {"abc"}, 5));
}

}  // namespace
}  // namespace vesk
