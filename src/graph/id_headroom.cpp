#include "graph/id_headroom.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "graph/schema_check.hpp"
#include "graph/statement.hpp"

namespace vesk {

namespace {

// Storing a million rows a second, a daemon would take a hundred thousand years to count this far.
constexpr std::int64_t kLargestId = std::int64_t{1} << 62;

constexpr std::string_view kSequence = "SELECT seq, typeof(seq) FROM sqlite_sequence WHERE name = ?";

// What is wrong with one entry of sqlite_sequence, if anything.
Result<std::optional<std::string>> check_sequence(Statement& select, std::string_view table) {
    auto kind = select.read_text(1);
    if (!kind) return fail(kind.error());
    if (*kind != "integer") return fmt::format("the sequence of table {} holding a {} value", table, *kind);
    auto value = select.read_i64(0);
    if (!value) return fail(value.error());
    if (*value > kLargestId) return fmt::format("the sequence of table {} at {}", table, *value);
    return std::nullopt;
}

Status check_sequences(sqlite3* db, std::string_view table, std::vector<std::string>& found) {
    auto select = Statement::prepare(db, kSequence);
    if (!select) return fail(select.error());
    if (auto bound = select->bind(1, table); !bound) return bound;
    while (true) {
        auto has_row = select->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return {};
        auto wrong = check_sequence(*select, table);
        if (!wrong) return fail(wrong.error());
        if (*wrong) found.push_back(std::move(**wrong));
    }
}

// The table names are the store's own, never the file's.
Status check_largest_id(sqlite3* db, std::string_view table, std::vector<std::string>& found) {
    auto select = Statement::prepare(db, fmt::format("SELECT id FROM {} ORDER BY id DESC LIMIT 1", table));
    if (!select) return fail(select.error());
    auto has_row = select->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return {};
    auto largest = select->read_i64(0);
    if (!largest) return fail(largest.error());
    if (*largest > kLargestId) found.push_back(fmt::format("an id of table {} at {}", table, *largest));
    return {};
}

}  // namespace

Status refuse_used_up_ids(sqlite3* db, std::span<const std::string_view> tables) {
    std::vector<std::string> found;
    for (const std::string_view table : tables) {
        auto present = has_table(db, table);
        if (!present) return fail(present.error());
        if (!*present) continue;
        if (auto checked = check_largest_id(db, table, found); !checked) return checked;
        // SQLite made sqlite_sequence with the first of these tables and never lets it be dropped.
        if (auto checked = check_sequences(db, table, found); !checked) return checked;
    }
    if (found.empty()) return {};
    return fail("Index database holds ids this daemon does not make: {}", fmt::join(found, ", "));
}

}  // namespace vesk
