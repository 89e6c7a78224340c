/*
 * Checks that scan_file_summaries, which reads the files table in one pass, agrees with
 * get_all_files, get_char_counts and get_total_char_count, and returns no value wherever either of
 * the first two fails. Each case replaces the table's rows and runs all four reads on the same
 * store. It then rebuilds FileRow and CharCounts values from the summary rows and compares them
 * once sorted by path. Two more tests check that a missing table gives no value and that a lock
 * poisoned by a throwing callback makes the scan fail with an error.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/file_queries.hpp"
#include "graph/file_summary.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::value_of;

class FileSummaryTest : public testing::StoreTest {};

// The one scan must agree with get_all_files, get_char_counts and get_total_char_count wherever
// the first two succeed, and step aside wherever either of them fails, so that their error is the
// one reported.
TEST_F(FileSummaryTest, AgreesWithTheTwoReadsOrStepsAside) {
    struct Case {
        const char* name;
        std::string rows;  // values for (id, path, hash, language, char_count)
    };
    // Builds 200 rows with ids 3, 6, …, 600, paths spread over seven folders by i % 7, and char
    // counts 1 to 200; for example i = 8 gives (24, 'dir1/f8.go', 'h', 'go', 8).
    std::string many;  // more rows than the first lookup table holds
    for (int i = 1; i <= 200; ++i) {
        many += (i > 1 ? ", " : "") + fmt::format("({}, 'dir{}/f{}.go', 'h', 'go', {})", i * 3, i % 7, i, i);
    }
    // The later cases hold values the typed reads may reject or may not total in 64 bits, so they
    // are checked only for agreement: whatever the reads do, the scan must match it.
    const Case cases[] = {
        {"plain", "(3, 'b.go', 'h', 'go', 120), (1, 'a.md', 'h', 'markdown', 0), (9, 'c.rs', 'h', 'rust', 3)"},
        {"byte order", "(1, 'z.md', 'h', 'markdown', 1), (2, 'B.md', 'h', 'markdown', 2), "
                       "(3, 'é.md', 'h', 'markdown', 3), (4, 'a b.md', 'h', 'markdown', 4)"},
        {"prefixes", "(1, 'ab', 'h', 'go', 1), (2, 'a', 'h', 'go', 2), (3, 'a/b', 'h', 'go', 3), (4, 'a-b', 'h', 'go', 4)"},
        {"many", many},
        {"sum past 64 bits", "(1, 'a.go', 'h', 'go', 9223372036854775807), (2, 'b.go', 'h', 'go', 1)"},
        {"negative counts", "(1, 'a.go', 'h', 'go', -5), (2, 'b.go', 'h', 'go', 2)"},
        {"empty", ""},
        {"path no UTF-8", "(1, 'a.go', 'h', 'go', 1), (2, CAST(X'C3' AS TEXT), 'h', 'go', 2)"},
        {"language blob", "(1, 'a.go', 'h', X'00', 1)"},
        {"char count text", "(1, 'a.go', 'h', 'go', 'many')"},
        {"char count real", "(1, 'a.go', 'h', 'go', 1.5)"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM files");
        // The empty case skips the insert, because an INSERT with no VALUES list is not valid SQL.
        if (!c.rows.empty()) exec("INSERT INTO files (id, path, hash, language, char_count) VALUES " + c.rows);
        const auto files = get_all_files(db());
        const auto char_counts = get_char_counts(db());
        const auto summaries = value_of(scan_file_summaries(db()));
        // The scan must have a value exactly when both reads succeed; when either fails, nothing
        // more is compared for that case.
        ASSERT_EQ(summaries.has_value(), files.has_value() && char_counts.has_value()) << c.name;
        if (!summaries) continue;
        std::vector<FileRow> rows;
        CharCounts counts;
        // Summary rows come in the scan's own order, so they are collected first and sorted below.
        for (std::size_t i = 0; i < summaries->size(); ++i) {
            const FileSummaries::Row row = summaries->row(i);
            rows.push_back(FileRow{row.id, std::string(row.path), std::string(row.language)});
            ASSERT_TRUE(row.char_count) << c.name;
            counts.emplace(row.id, *row.char_count);
            // Looking up each path must lead back to the same id, in the 200-row case as well.
            const auto found = summaries->find(row.path);
            ASSERT_TRUE(found) << c.name << " " << row.path;
            EXPECT_EQ(found->id, row.id) << c.name;
        }
        // std::string comparison orders bytes as unsigned char, so 'a' < 'a-b' < 'a/b' < 'ab' and
        // 'B.md' < 'a b.md' < 'z.md' < 'é.md'; get_all_files must return rows in that order.
        std::sort(rows.begin(), rows.end(), [](const FileRow& a, const FileRow& b) { return a.path < b.path; });
        EXPECT_EQ(rows, *files) << c.name;
        EXPECT_EQ(counts, *char_counts) << c.name;
        const auto total = get_total_char_count(db());
        // The sum must be empty exactly where get_total_char_count fails, and equal to its total
        // otherwise.
        EXPECT_EQ(summaries->char_count_sum(), total ? std::optional<std::int64_t>(*total) : std::nullopt) << c.name;
        EXPECT_FALSE(summaries->find("not stored")) << c.name;
    }
}

TEST_F(FileSummaryTest, MissingTableStepsAside) {
    // nodes is dropped first because its rows refer to files; with no files table the scan gives
    // no value rather than an error.
    exec("DROP TABLE nodes; DROP TABLE files;");
    EXPECT_EQ(value_of(scan_file_summaries(db())), std::nullopt);
}

TEST_F(FileSummaryTest, PoisonedLockFails) {
    // A callback that throws inside with_connection poisons the connection lock. rfind(…, 0) == 0
    // then checks that the scan's error message starts with the poisoned-mutex prefix.
    EXPECT_THROW(db().with_connection([](sqlite3*) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    auto scanned = scan_file_summaries(db());
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().message().rfind("DB mutex poisoned: ", 0), 0u);
}

}  // namespace
}  // namespace vesk
