/*
 * Reads file-level figures from the store: each file's char_count, the sum of those counts, and
 * the files most linked by edges to a given set of paths. get_related_files first builds SQL sized
 * to the number of paths. It then binds every path once for each placeholder group, followed by
 * the limit, and reads each row through read_related_file_row.
 */
#include "graph/pipeline_queries.hpp"

#include <string_view>

#include <fmt/format.h>

#include "graph/row_readers.hpp"

namespace vesk {

namespace {

constexpr std::string_view kSelectCharCounts = "SELECT id, char_count FROM files";
constexpr std::string_view kSelectTotalCharCount = "SELECT COALESCE(SUM(char_count), 0) FROM files";
// Bound as the query's final LIMIT, after all path placeholders.
constexpr std::int64_t kRelatedFilesLimit = 10;

// Every "{}" stands for the placeholder list of the kept paths.
constexpr std::string_view kRelatedFilesTemplate =
    "SELECT path, SUM(cnt) AS total FROM (\n"
    "                 SELECT f2.path AS path, COUNT(*) AS cnt\n"
    "                 FROM edges e\n"
    "                 JOIN nodes n1 ON e.from_id = n1.id\n"
    "                 JOIN nodes n2 ON e.to_id = n2.id\n"
    "                 JOIN files f1 ON n1.file_id = f1.id\n"
    "                 JOIN files f2 ON n2.file_id = f2.id\n"
    "                 WHERE f1.path IN ({}) AND f2.path NOT IN ({})\n"
    "                 GROUP BY f2.path\n"
    "                 UNION ALL\n"
    "                 SELECT f1.path AS path, COUNT(*) AS cnt\n"
    "                 FROM edges e\n"
    "                 JOIN nodes n1 ON e.from_id = n1.id\n"
    "                 JOIN nodes n2 ON e.to_id = n2.id\n"
    "                 JOIN files f1 ON n1.file_id = f1.id\n"
    "                 JOIN files f2 ON n2.file_id = f2.id\n"
    "                 WHERE f2.path IN ({}) AND f1.path NOT IN ({})\n"
    "                 GROUP BY f1.path\n"
    "             )\n"
    "             GROUP BY path\n"
    "             ORDER BY total DESC, path ASC\n"
    "             LIMIT ?";

// The template contains four "{}" lists, and each one receives its own copy of the placeholders.
constexpr int kPlaceholderGroups = 4;

// For example, a path_count of 3 gives "?,?,?" in each of the four lists: 12 path placeholders,
// with the LIMIT as the 13th.
std::string related_files_sql(std::size_t path_count) {
    std::string placeholders;
    for (std::size_t i = 0; i < path_count; ++i) placeholders += i == 0 ? "?" : ",?";
    // fmt::runtime lets the string_view serve as the format string without a compile-time format
    // check.
    return fmt::format(fmt::runtime(kRelatedFilesTemplate), placeholders, placeholders, placeholders, placeholders);
}

// Bind indices are 1-based and follow the placeholder order in the SQL. Every group takes the same
// paths, so repeating the whole list per group lines up. With 2 paths, indices 1 to 8 are paths
// and 9 is the limit.
Status bind_related_files(Statement& statement, const std::vector<std::string>& paths) {
    int index = 0;
    for (int group = 0; group < kPlaceholderGroups; ++group) {
        for (const auto& path : paths) {
            // Stops at the first failed bind and returns its status.
            if (auto bound = statement.bind(++index, std::string_view(path)); !bound) return bound;
        }
    }
    return statement.bind(++index, kRelatedFilesLimit);
}

}  // namespace

Result<CharCounts> get_char_counts(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<CharCounts> {
        auto statement = Statement::prepare(c, kSelectCharCounts);
        if (!statement) return fail(statement.error());
        CharCounts counts;
        while (true) {
            auto has_row = statement->step();
            if (!has_row) return fail(has_row.error());
            if (!*has_row) return counts;
            auto id = statement->read_i64(0);
            if (!id) return fail(id.error());
            auto count = statement->read_i64(1);
            if (!count) return fail(count.error());
            // If an id repeats, the later row's value replaces the earlier one.
            counts.insert_or_assign(*id, *count);
        }
    });
}

// SUM over no rows is NULL in SQLite, and COALESCE makes it 0.
Result<std::int64_t> get_total_char_count(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::int64_t> {
        auto statement = Statement::prepare(c, kSelectTotalCharCount);
        if (!statement) return fail(statement.error());
        return read_single_i64(*statement);
    });
}

Result<std::vector<RelatedFile>> get_related_files(GraphDB& db, const std::vector<std::string>& paths) {
    // The SQL text is built before the connection is taken, and the lambda captures it by
    // reference.
    const std::string sql = related_files_sql(paths.size());
    return db.with_connection([&](sqlite3* c) -> Result<std::vector<RelatedFile>> {
        auto statement = Statement::prepare(c, sql);
        if (!statement) return fail(statement.error());
        if (auto bound = bind_related_files(*statement, paths); !bound) return fail(bound.error());
        return read_all_rows(*statement, read_related_file_row);
    });
}

// Column 1 is the SUM(cnt) total that the query orders by.
Result<RelatedFile> read_related_file_row(const Statement& row) {
    auto path = row.read_text(0);
    if (!path) return fail(path.error());
    auto edge_count = row.read_i64(1);
    if (!edge_count) return fail(edge_count.error());
    return RelatedFile{std::move(*path), *edge_count};
}

}  // namespace vesk
