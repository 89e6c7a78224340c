/*
 * Turns the current row of a stepped Statement into row structs and scalars, reading columns in
 * order and returning the first read error. The single-row helpers step once and fail when no row
 * comes, while read_id_counts steps until the end.
 */
#include "graph/row_readers.hpp"

namespace vesk {

Result<FileRow> read_file_row(const Statement& row) {
    auto id = row.read_i64(0);
    if (!id) return fail(id.error());
    auto path = row.read_text(1);
    if (!path) return fail(path.error());
    auto language = row.read_text(2);
    if (!language) return fail(language.error());
    return FileRow{*id, std::move(*path), std::move(*language)};
}

// Node columns start at 0; read_related_node relies on this to find the edge kind right after
// them, at column 9.
Result<NodeRow> read_node_row(const Statement& row) { return read_node_row_from(row, 0); }

Result<NodeRow> read_node_row_from(const Statement& row, int first_column) {
    // With first_column 3, the id is read from column 3 and the signature from column 11.
    const int c = first_column;
    auto id = row.read_i64(c);
    if (!id) return fail(id.error());
    auto file_id = row.read_i64(c + 1);
    if (!file_id) return fail(file_id.error());
    auto name = row.read_text(c + 2);
    if (!name) return fail(name.error());
    auto kind = row.read_text(c + 3);
    if (!kind) return fail(kind.error());
    auto line = row.read_i32(c + 4);
    if (!line) return fail(line.error());
    auto col = row.read_i32(c + 5);
    if (!col) return fail(col.error());
    auto scope = row.read_optional_text(c + 6);
    if (!scope) return fail(scope.error());
    // is_exported is nullable; an unreadable flag must not hide the node, so it counts as not exported.
    const std::int32_t is_exported = row.read_i32(c + 7).value_or(0);
    auto signature = row.read_optional_text(c + 8);
    if (!signature) return fail(signature.error());
    return NodeRow{*id,   *file_id,         std::move(*name), std::move(*kind),      *line,
                   *col,  std::move(*scope), is_exported,      std::move(*signature)};
}

Result<SymbolHit> read_symbol_hit(const Statement& row) {
    auto path = row.read_text(0);
    if (!path) return fail(path.error());
    // The path is read here so that the rest of the row goes through read_symbol_hit_with_path,
    // which callers holding the path from elsewhere share.
    return read_symbol_hit_with_path(row, std::move(*path));
}

Result<SymbolHit> read_symbol_hit_with_path(const Statement& row, std::string path) {
    auto name = row.read_text(1);
    if (!name) return fail(name.error());
    auto kind = row.read_text(2);
    if (!kind) return fail(kind.error());
    auto line = row.read_i32(3);
    if (!line) return fail(line.error());
    return SymbolHit{std::move(path), std::move(*name), std::move(*kind), *line};
}

Result<RelatedNode> read_related_node(const Statement& row) {
    auto node = read_node_row(row);
    if (!node) return fail(node.error());
    auto edge_kind = row.read_text(9);
    if (!edge_kind) return fail(edge_kind.error());
    return RelatedNode{std::move(*node), std::move(*edge_kind)};
}

Status step_to_row(Statement& statement) {
    auto has_row = statement.step();
    if (!has_row) return fail(has_row.error());
    // A query that yields no row is an error here, not an empty result, so callers need not test
    // for absence.
    if (!*has_row) return fail("Query returned no rows");
    return {};
}

Result<std::int64_t> read_single_i64(Statement& statement) {
    if (auto row = step_to_row(statement); !row) return fail(row.error());
    // Only one step is taken, so any further rows stay unread.
    return statement.read_i64(0);
}

Result<bool> read_single_truth(Statement& statement) {
    auto value = read_single_i64(statement);
    if (!value) return fail(value.error());
    // Any non-zero value reads as true; a COUNT(*) of 2 gives true.
    return *value != 0;
}

Result<std::unordered_map<std::int64_t, std::int64_t>> read_id_counts(Statement& statement) {
    std::unordered_map<std::int64_t, std::int64_t> counts;
    while (true) {
        auto has_row = statement.step();
        if (!has_row) return fail(has_row.error());
        // A query with no rows gives an empty map rather than an error.
        if (!*has_row) return counts;
        auto id = statement.read_i64(0);
        if (!id) return fail(id.error());
        auto count = statement.read_i64(1);
        if (!count) return fail(count.error());
        // The last row for an id wins: rows (5,1) then (5,3) leave 5 mapped to 3.
        counts.insert_or_assign(*id, *count);
    }
}

}  // namespace vesk
