#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/node_name_search.hpp"
#include "graph/node_queries.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::error_message;
using testing::value_of;

// One part, parts that split the ids unevenly (the ids run 1 to 14, then 50, 99 and later ones),
// and more parts than there are nodes: the parts' hits taken in order are the one scan's hits.
constexpr std::size_t kPartCounts[] = {1, 2, 3, 7, 64};

// Runs of one file apart from each other, and runs out of id order, add up as get_symbol_counts
// counts them.
TEST(NodeCountsTest, RunsInAnyOrderAddUp) {
    const NodeCounts counts({{5, 2}, {3, 1}, {5, 1}, {1, 4}, {3, 3}});
    EXPECT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts.of(1), 4);
    EXPECT_EQ(counts.of(3), 4);
    EXPECT_EQ(counts.of(5), 3);
    EXPECT_EQ(counts.of(2), 0);
    EXPECT_EQ(NodeCounts().of(1), 0);
}

// One scan must give exactly what one LIKE query per word gives: ASCII-only case folding, '_' as
// a one-character wildcard, a name ending at a NUL for LIKE, rows in the store's scan order.
class SearchByWordsTest : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        exec("INSERT INTO files (id, path, hash, language) VALUES (2, 'b.go', 'h', 'go'), (1, 'a.go', 'h', 'go');");
        const char* names[] = {"getUserName", "GET_USER", "get-user", "getXuser", "résumé", "RÉSUMÉ", "naïve_parser",
                               "tokenizer", "Token", "x_y_z", "xAyBz", "日本語テキスト", "ÉCOLE", "user"};
        int id = 0;
        for (const char* name : names) {
            ++id;
            exec("INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (" + std::to_string(id) + ", " +
                 std::to_string(id % 2 + 1) + ", '" + name + "', 'function', " + std::to_string(id) + ", 1)");
        }
        exec("INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (99, 1, 'a' || char(0) || 'token', "
             "'function', 99, 1)");
        // A node whose file has no row (left by a writer without foreign keys), between nodes of
        // files that have one: the join drops it.
        exec("PRAGMA foreign_keys=OFF");
        exec("INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (50, 7, 'orphan_user_token', "
             "'function', 50, 1)");
        exec("PRAGMA foreign_keys=ON");
    }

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
    const std::vector<std::vector<std::string_view>> queries = {
        {"user", "USER", "get_user"}, {"résumé", "RÉSUMÉ", "RÉS"}, {"__init", "x_y", "_ol", "a_b"},
        {"token", "ken", "本語", "テキスト"}, {"nothing", "user", "user"}, {"e_e", "ïve"},
    };
    for (const auto& words : queries) {
        for (std::int64_t limit : {-1, 0, 1, 2, 5}) {
            for (std::size_t parts : kPartCounts) {
                EXPECT_EQ(value_of(search_symbols_by_words(db(), words, limit, parts, 3)).hits, per_word(words, limit))
                    << words.front() << " limit " << limit << " parts " << parts;
            }
        }
    }
}

// A name that is no readable text fails search_symbols only where it matches; the scan then
// leaves the decision to the database.
TEST_F(SearchByWordsTest, UnreadableNamesBehaveAsInTheDatabase) {
    exec("INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (100, 1, X'746F6B656E', 'function', 1, 1),"
         " (101, 2, CAST(X'FF75736572' AS TEXT), 'function', 1, 1)");
    for (const std::vector<std::string_view>& words : std::vector<std::vector<std::string_view>>{
             {"token"}, {"user"}, {"zzz"}, {"ÉCOLE"}}) {
        auto scanned = search_symbols_by_words(db(), words, 5, 3, 3);
        auto expected = search_symbols(db(), words.front(), 5);
        ASSERT_EQ(scanned.has_value(), expected.has_value()) << words.front();
        if (expected) {
            EXPECT_EQ(scanned->hits, *expected);
        } else {
            EXPECT_EQ(scanned.error().message(), expected.error().message());
        }
    }
}

// A scan reads every node, also after every word has its hits, so it counts them per file as
// get_symbol_counts does, the file without a row included. Without a word or with a limit of 0
// nothing is scanned, and nothing counted.
TEST_F(SearchByWordsTest, CountsEveryNodeWheneverItScans) {
    const SymbolCounts counts = value_of(get_symbol_counts(db()));
    ASSERT_EQ(counts.at(7), 1);
    struct Case {
        std::vector<std::string_view> words;
        std::int64_t limit;
        bool counted;
    };
    for (const Case& c : std::vector<Case>{{{"user"}, -1, true},
                                           {{"nothing"}, 5, true},
                                           {{"user", "nothing"}, 1, true},
                                           {{"user"}, 1, true},
                                           {{"user", "token"}, 2, true},
                                           {{"user"}, 0, false},
                                           {{}, 5, false}}) {
        const std::string label = (c.words.empty() ? std::string("no word") : std::string(c.words.front())) +
                                  " limit " + std::to_string(c.limit);
        for (std::size_t parts : kPartCounts) {
            const WordSearch search = value_of(search_symbols_by_words(db(), c.words, c.limit, parts, 3));
            ASSERT_EQ(search.node_counts.has_value(), c.counted) << label << " parts " << parts;
            if (!c.counted) continue;
            EXPECT_EQ(search.node_counts->size(), counts.size()) << label << " parts " << parts;
            for (const auto& [file_id, count] : counts) {
                EXPECT_EQ(search.node_counts->of(file_id), count) << label << " parts " << parts;
            }
            EXPECT_EQ(search.node_counts->of(12345), 0) << label << " parts " << parts;
        }
    }
}

// A file id that is no integer fails get_symbol_counts wherever it lies, so the scan leaves it to
// the database even past the point where every word has its hits.
TEST_F(SearchByWordsTest, UnreadableFileIdAnywhereStepsAside) {
    exec("PRAGMA foreign_keys=OFF");
    exec("INSERT INTO nodes (id, file_id, name, kind, line, col) VALUES (200, 'x', 'zzz', 'function', 1, 1)");
    exec("PRAGMA foreign_keys=ON");
    for (std::size_t parts : kPartCounts) {
        const WordSearch search = value_of(search_symbols_by_words(db(), {"user"}, 1, parts, 3));
        EXPECT_FALSE(search.node_counts.has_value()) << parts;
        EXPECT_EQ(search.hits, per_word({"user"}, 1)) << parts;
    }
}

TEST_F(SearchByWordsTest, PoisonedLockFailsTheScan) {
    EXPECT_THROW(db().with_connection([](sqlite3*) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(error_message(search_symbols_by_words(db(), {"abc"}, 5)).rfind("DB mutex poisoned: ", 0), 0u);
}

}  // namespace
}  // namespace vesk
