/*
 * Builds an in-memory table of every files row with one query. The query's WHERE clause calls a
 * row filter that stores each row in the table and rejects it, so SQLite returns no rows to the
 * caller. A count query runs first to reserve room. The table keeps rows in the order added, uses
 * a hash table to find them by path, and keeps a running char_count sum that stops at the first
 * overflow.
 */
#include "graph/file_summary.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "graph/row_filter.hpp"
#include "graph/statement.hpp"

namespace vesk {

namespace {

// Every row goes into the table inside the scan; none is handed out. The count first makes room.
constexpr std::string_view kScanFiles = "SELECT 1 FROM files WHERE vesk_row_filter(id, path, language, char_count)";
constexpr std::string_view kCountFiles = "SELECT COUNT(*) FROM files";
// A per-row guess used only for reserving; longer paths make the buffer grow as it is appended to.
constexpr std::size_t kTypicalPathAndLanguageBytes = 48;

// Gives nullopt both for a value that is not stored text and for text whose bytes are neither
// ASCII nor valid UTF-8, so the filter stops on either.
std::optional<std::string_view> utf8_text(sqlite3_value* value) {
    const auto text = stored_text(value);
    if (!text || (!is_ascii(*text) && !is_valid_utf8(*text))) return std::nullopt;
    return text;
}

// Adds each row to the table; stops at a value that is not what the two reads take.
class FileTableFilter : public RowFilter {
public:
    explicit FileTableFilter(FileSummaries& files) : files_(files) {}

    // The values arrive in the scan's argument order: id, path, language, char_count. Returning
    // skip keeps every stored row out of the result; stop ends the scan with something other than
    // done.
    Verdict judge(sqlite3_value** values, int) override {
        const auto path = utf8_text(values[1]);
        const auto language = utf8_text(values[2]);
        if (sqlite3_value_type(values[0]) != SQLITE_INTEGER || !path || !language ||
            sqlite3_value_type(values[3]) != SQLITE_INTEGER) {
            return Verdict::stop;
        }
        files_.add(sqlite3_value_int64(values[0]), *path, *language, sqlite3_value_int64(values[3]));
        return Verdict::skip;
    }

private:
    FileSummaries& files_;
};

}  // namespace

void FileSummaries::reserve(std::size_t rows, std::size_t bytes_per_row) {
    entries_.reserve(rows);
    bytes_.reserve(rows * bytes_per_row);
    // The slots are reserved only while the table is empty; otherwise add grows them through
    // make_room as rows arrive.
    if (entries_.empty()) slots_.reserve(rows);
}

void FileSummaries::add(std::int64_t id, std::string_view path, std::string_view language,
                        std::optional<std::int64_t> char_count) {
    // Room is made before the new row number is inserted, and the stored hashes are read by row
    // number, so earlier paths are not hashed again.
    slots_.make_room(entries_.size(), [&](std::size_t number) { return entries_[number].hash; });
    const std::uint64_t hash = hash_text(path, first_eight_bytes(path));
    slots_.insert(hash, static_cast<std::uint32_t>(entries_.size()));
    // path_at is the buffer length before the appends, and the language starts right after the
    // path: with 10 bytes stored, path "a/b.rs" and language "rust", path_at is 10 and the
    // language starts at 16.
    entries_.push_back(Entry{id, char_count, bytes_.size(), path.size(), language.size(), hash});
    bytes_.append(path);
    bytes_.append(language);
    // Rows without a count add nothing. After the first overflow the sum is left as it is and no
    // longer updated.
    if (char_count && !sum_overflowed_) {
        sum_overflowed_ = __builtin_add_overflow(char_count_sum_, *char_count, &char_count_sum_);
    }
}

FileSummaries::Row FileSummaries::row_of(const Entry& entry) const {
    const std::string_view bytes(bytes_);
    return Row{entry.id, path_of(entry), bytes.substr(entry.path_at + entry.path_size, entry.language_size),
               entry.char_count};
}

FileSummaries::Row FileSummaries::row(std::size_t index) const { return row_of(entries_[index]); }

std::optional<FileSummaries::Row> FileSummaries::find(std::string_view path) const {
    const std::uint64_t hash = hash_text(path, first_eight_bytes(path));
    const auto same = [&](std::uint32_t number) {
        // Comparing the stored hash first leaves the byte comparison to likely matches, and the
        // path check keeps a hash collision from returning the wrong row.
        return entries_[number].hash == hash && path_of(entries_[number]) == path;
    };
    const std::optional<std::uint32_t> number = slots_.find(hash, same);
    if (!number) return std::nullopt;
    return row_of(entries_[*number]);
}

std::optional<std::int64_t> FileSummaries::char_count_sum() const {
    if (sum_overflowed_) return std::nullopt;
    return char_count_sum_;
}

std::optional<FileSummaries> scan_file_summaries(sqlite3* c) {
    auto statement = prepare_filtered(c, kScanFiles);
    if (!statement) return std::nullopt;
    FileSummaries files;
    // A failed or empty count only skips the reserve, and a negative count reserves nothing, so
    // the scan runs either way.
    if (auto count = Statement::prepare(c, kCountFiles); count && count->step().value_or(false)) {
        files.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count->read_i64(0).value_or(0), 0)),
                      kTypicalPathAndLanguageBytes);
    }
    FileTableFilter filter(files);
    auto step = step_filtered(*statement, filter);
    // An error, or a stop from the filter, drops the partly filled table.
    if (!step || *step != FilteredStep::done) return std::nullopt;
    return std::optional(std::move(files));
}

Result<std::optional<FileSummaries>> scan_file_summaries(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::optional<FileSummaries>> { return scan_file_summaries(c); });
}

}  // namespace vesk
