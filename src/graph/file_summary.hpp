#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/hash_slots.hpp"
#include "graph/graph_db.hpp"

namespace vesk {

// What get_all_files and get_char_counts give of every files row, held compactly: the paths and
// languages back to back in one buffer, each row found by its path through a table of row
// numbers rather than a map of strings. Rows keep the order they were added in.
class FileSummaries {
public:
    struct Row {
        std::int64_t id = 0;
        std::string_view path;
        std::string_view language;
        std::optional<std::int64_t> char_count;  // absent when the count read had no row for the id
    };

    // Makes room for `rows` rows of about `bytes_per_row` bytes of path and language each.
    void reserve(std::size_t rows, std::size_t bytes_per_row);
    // Adds one row. REQUIRES: no two rows share a path, as the store's unique paths guarantee.
    void add(std::int64_t id, std::string_view path, std::string_view language,
             std::optional<std::int64_t> char_count);

    std::size_t size() const { return entries_.size(); }
    Row row(std::size_t index) const;
    std::optional<Row> find(std::string_view path) const;
    // The sum of the rows' char counts as SQL's SUM works it out over integers; nullopt when it
    // overflows 64 bits, where SUM fails.
    std::optional<std::int64_t> char_count_sum() const;

private:
    struct Entry {
        std::int64_t id;
        std::optional<std::int64_t> char_count;
        std::size_t path_at;
        std::size_t path_size;
        std::size_t language_size;  // the language follows the path in the buffer
        std::uint64_t hash;
    };

    std::string_view path_of(const Entry& entry) const {
        return std::string_view(bytes_).substr(entry.path_at, entry.path_size);
    }
    Row row_of(const Entry& entry) const;

    std::string bytes_;
    std::vector<Entry> entries_;
    HashSlots slots_;  // row numbers by path
    std::int64_t char_count_sum_ = 0;
    bool sum_overflowed_ = false;
};

// Every files row in one scan: what get_all_files and get_char_counts give together, for callers
// that need both. nullopt when the scan fails or a value is not what those two read (an id or
// char_count that is no integer, a path or language that is no UTF-8 text): only they then tell
// which error the store gives. Fails only on a poisoned lock.
Result<std::optional<FileSummaries>> scan_file_summaries(GraphDB& db);
// The same scan on a connection the caller holds.
std::optional<FileSummaries> scan_file_summaries(sqlite3* c);

}  // namespace vesk
