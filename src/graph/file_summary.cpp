#include "graph/file_summary.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "graph/statement.hpp"

namespace vesk {

namespace {

constexpr std::string_view kScanFiles = "SELECT id, path, language, char_count FROM files";

bool is_ascii(std::string_view text) {
    unsigned char high = 0;
    for (char c : text) high |= static_cast<unsigned char>(c);
    return (high & 0x80) == 0;
}

std::optional<std::string_view> peek_utf8(const Statement& row, int column) {
    const auto text = row.peek_text(column);
    if (!text || (!is_ascii(*text) && !is_valid_utf8(*text))) return std::nullopt;
    return text;
}

// Adds the current row; false when a value is not what the two reads take.
bool add_row(const Statement& row, FileSummaries& files) {
    auto id = row.read_i64(0);
    auto path = peek_utf8(row, 1);
    auto language = peek_utf8(row, 2);
    auto char_count = row.read_i64(3);
    if (!id || !path || !language || !char_count) return false;
    files.add(*id, *path, *language, *char_count);
    return true;
}

}  // namespace

void FileSummaries::add(std::int64_t id, std::string_view path, std::string_view language,
                        std::optional<std::int64_t> char_count) {
    entries_.push_back(Entry{id, char_count, bytes_.size(), path.size(), language.size()});
    bytes_.append(path);
    bytes_.append(language);
}

void FileSummaries::sort_by_path() {
    std::sort(entries_.begin(), entries_.end(),
              [&](const Entry& a, const Entry& b) { return path_of(a) < path_of(b); });
}

FileSummaries::Row FileSummaries::row_of(const Entry& entry) const {
    const std::string_view bytes(bytes_);
    return Row{entry.id, path_of(entry), bytes.substr(entry.path_at + entry.path_size, entry.language_size),
               entry.char_count};
}

FileSummaries::Row FileSummaries::row(std::size_t index) const { return row_of(entries_[index]); }

std::optional<FileSummaries::Row> FileSummaries::find(std::string_view path) const {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), path,
                                        [&](const Entry& entry, std::string_view wanted) { return path_of(entry) < wanted; });
    if (found == entries_.end() || path_of(*found) != path) return std::nullopt;
    return row_of(*found);
}

Result<std::optional<FileSummaries>> scan_file_summaries(GraphDB& db) {
    auto scanned = db.with_connection([](sqlite3* c) -> Result<std::optional<FileSummaries>> {
        auto statement = Statement::prepare(c, kScanFiles);
        if (!statement) return std::nullopt;
        FileSummaries files;
        while (true) {
            auto has_row = statement->step();
            if (!has_row) return std::nullopt;
            if (!*has_row) return std::optional(std::move(files));
            if (!add_row(*statement, files)) return std::nullopt;
        }
    });
    if (scanned && *scanned) (*scanned)->sort_by_path();
    return scanned;
}

}  // namespace vesk
