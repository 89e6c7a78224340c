/*
 * Flattens an index database into tagged text rows without ids (file, node, edge, unresolved) and
 * compares two such row sets. index_rows runs every query from row_queries and sorts the union.
 * row_differences depends on that sorting, because std::set_difference needs both inputs sorted
 * the same way.
 */
#include "support/index_rows.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "support/sqlite_text.hpp"

namespace vesk::testing {

namespace {

// A node as the rows name it: "path:name:kind:line".
constexpr const char* kNodeKey = "f.path || ':' || n.name || ':' || n.kind || ':' || n.line";

// Built once, on the first call. The node and unresolved queries splice in kNodeKey, so they must
// use the aliases n for nodes and f for files.
const std::vector<std::string>& row_queries() {
    static const std::vector<std::string> queries = {
        "SELECT 'file ' || path || ' ' || hash || ' ' || language || ' ' || char_count FROM files",
        std::string("SELECT 'node ' || ") + kNodeKey +
            " || ':' || n.col || ' scope=' || ifnull(n.scope, '-') || ' exported=' || ifnull(n.is_exported, '-') || "
            "' signature=' || ifnull(n.signature, '-') FROM nodes n JOIN files f ON f.id = n.file_id",
        "SELECT 'edge ' || fa.path || ':' || a.name || ':' || a.kind || ':' || a.line || ' -> ' || fb.path || ':' || "
        "b.name || ':' || b.kind || ':' || b.line || ' ' || e.kind FROM edges e JOIN nodes a ON a.id = e.from_id "
        "JOIN nodes b ON b.id = e.to_id JOIN files fa ON fa.id = a.file_id JOIN files fb ON fb.id = b.file_id",
        std::string("SELECT 'unresolved ' || ") + kNodeKey +
            " || ' -> ' || u.name || ' ' || u.kind FROM unresolved_refs u JOIN nodes n ON n.id = u.from_id "
            "JOIN files f ON f.id = n.file_id",
    };
    return queries;
}

}  // namespace

std::vector<std::string> index_rows(const std::filesystem::path& database) {
    const SqliteReader db(database);
    std::vector<std::string> rows;
    for (const std::string& query : row_queries()) {
        const auto part = db.column(query);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    // Sorting groups the rows by their leading tag and makes the result independent of the order
    // in which the queries return rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> row_differences(const std::vector<std::string>& left, const std::vector<std::string>& right) {
    std::vector<std::string> only_left;
    std::vector<std::string> only_right;
    // Both inputs must already be sorted, as index_rows returns them. Duplicates count by
    // multiplicity: a row held twice on the left and once on the right shows up once as "- ".
    std::set_difference(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(only_left));
    std::set_difference(right.begin(), right.end(), left.begin(), left.end(), std::back_inserter(only_right));
    std::vector<std::string> marked;
    for (const auto& row : only_left) marked.push_back("- " + row);
    for (const auto& row : only_right) marked.push_back("+ " + row);
    // In the order of the rows themselves, so that a row that differs between the sides stands
    // beside its other form.
    const auto row_of = [](const std::string& line) { return std::string_view(line).substr(2); };
    // Only the text after the two-character mark is compared. So "- file a.cpp h1 cpp 10" and "+
    // file a.cpp h2 cpp 10" end up next to each other.
    std::sort(marked.begin(), marked.end(), [&](const std::string& a, const std::string& b) {
        if (row_of(a) != row_of(b)) return row_of(a) < row_of(b);
        return a.front() == '-' && b.front() == '+';
    });
    return marked;
}

}  // namespace vesk::testing
