#pragma once

#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "graph/rows.hpp"
#include "graph/statement.hpp"

namespace vesk {

// Readers of the current row of a statement. Each fails with the first column error, except
// NodeRow's is_exported (column 7), which reads as 0 when it is not a 32-bit integer.

// Columns: id, path, language.
Result<FileRow> read_file_row(const Statement& row);
// Columns 0-8: id, file_id, name, kind, line, col, scope, is_exported, signature.
Result<NodeRow> read_node_row(const Statement& row);
// The same nine columns starting at `first_column` (for queries that select something before them).
Result<NodeRow> read_node_row_from(const Statement& row, int first_column);
// Columns: path, name, kind, line.
Result<SymbolHit> read_symbol_hit(const Statement& row);
// Columns 1-3 (name, kind, line) with a path read elsewhere.
Result<SymbolHit> read_symbol_hit_with_path(const Statement& row, std::string path);
// Columns 0-8 as a NodeRow, column 9 the edge kind.
Result<RelatedNode> read_related_node(const Statement& row);

// Steps a single-row query to its row; fails with "Query returned no rows" when it yields none.
Status step_to_row(Statement& statement);

// Steps a single-row query and reads its column 0 as a 64-bit integer.
Result<std::int64_t> read_single_i64(Statement& statement);

// Steps a single-row query and tells whether its column 0, a 64-bit integer, is other than 0.
Result<bool> read_single_truth(Statement& statement);

// Steps a two-column query of (id, count) rows to its end into a map; a later row of the same id
// replaces an earlier one.
Result<std::unordered_map<std::int64_t, std::int64_t>> read_id_counts(Statement& statement);

// Steps `statement` to its end, reading every row with `read_row` (a callable taking the
// statement and returning Result<Row>) and handing it to `take`. The first step or read failure
// ends the walk with its error; the rows taken until then stay taken.
template <typename Reader, typename Take>
Status for_each_row(Statement& statement, Reader&& read_row, Take&& take) {
    while (true) {
        auto has_row = statement.step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return {};
        auto row = read_row(static_cast<const Statement&>(statement));
        if (!row) return fail(row.error());
        take(std::move(*row));
    }
}

// Steps `statement` to its end, reading every row with `read_row` (a callable taking the
// statement and returning Result<Row>). The first step or read failure fails the whole read.
template <typename Reader>
auto read_all_rows(Statement& statement, Reader&& read_row)
    -> Result<std::vector<typename std::invoke_result_t<Reader&, const Statement&>::value_type>> {
    using Row = typename std::invoke_result_t<Reader&, const Statement&>::value_type;
    std::vector<Row> rows;
    if (auto read = for_each_row(statement, read_row, [&](Row&& row) { rows.push_back(std::move(row)); }); !read) {
        return fail(read.error());
    }
    return rows;
}

}  // namespace vesk
