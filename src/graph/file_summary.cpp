#include "graph/file_summary.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include "base/utf8.hpp"
#include "graph/row_filter.hpp"
#include "graph/statement.hpp"

namespace vesk {

namespace {

// Every row goes into the table inside the scan; none is handed out.
constexpr std::string_view kScanFiles = "SELECT 1 FROM files WHERE vesk_row_filter(?, id, path, language, char_count)";

std::optional<std::string_view> utf8_text(sqlite3_value* value) {
    const auto text = stored_text(value);
    if (!text || (!is_ascii(*text) && !is_valid_utf8(*text))) return std::nullopt;
    return text;
}

// Adds each row to the table; stops at a value that is not what the two reads take.
class FileTableFilter : public RowFilter {
public:
    explicit FileTableFilter(FileSummaries& files) : files_(files) {}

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

void FileSummaries::add(std::int64_t id, std::string_view path, std::string_view language,
                        std::optional<std::int64_t> char_count) {
    const std::size_t hash = std::hash<std::string_view>{}(path);
    entries_.push_back(Entry{id, char_count, bytes_.size(), path.size(), language.size(), hash});
    bytes_.append(path);
    bytes_.append(language);
    if (char_count && !sum_overflowed_) {
        sum_overflowed_ = __builtin_add_overflow(char_count_sum_, *char_count, &char_count_sum_);
    }
    if (2 * entries_.size() > slots_.size()) {
        grow_slots();
    } else {
        index_entry(static_cast<std::uint32_t>(entries_.size() - 1));
    }
}

void FileSummaries::index_entry(std::uint32_t number) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = entries_[number].hash & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = number + 1;
}

void FileSummaries::grow_slots() {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(64, 4 * entries_.size())), 0);
    for (std::size_t number = 0; number < entries_.size(); ++number) index_entry(static_cast<std::uint32_t>(number));
}

FileSummaries::Row FileSummaries::row_of(const Entry& entry) const {
    const std::string_view bytes(bytes_);
    return Row{entry.id, path_of(entry), bytes.substr(entry.path_at + entry.path_size, entry.language_size),
               entry.char_count};
}

FileSummaries::Row FileSummaries::row(std::size_t index) const { return row_of(entries_[index]); }

std::optional<FileSummaries::Row> FileSummaries::find(std::string_view path) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = std::hash<std::string_view>{}(path);
    for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const Entry& entry = entries_[slots_[slot] - 1];
        if (entry.hash == hash && path_of(entry) == path) return row_of(entry);
    }
    return std::nullopt;
}

std::optional<std::int64_t> FileSummaries::char_count_sum() const {
    if (sum_overflowed_) return std::nullopt;
    return char_count_sum_;
}

Result<std::optional<FileSummaries>> scan_file_summaries(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::optional<FileSummaries>> {
        auto statement = prepare_filtered(c, kScanFiles);
        if (!statement) return std::nullopt;
        FileSummaries files;
        FileTableFilter filter(files);
        if (!bind_row_filter(*statement, 1, filter)) return std::nullopt;
        auto step = step_filtered(*statement, filter);
        if (!step || *step != FilteredStep::done) return std::nullopt;
        return std::optional(std::move(files));
    });
}

}  // namespace vesk
