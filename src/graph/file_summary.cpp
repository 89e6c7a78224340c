#include "graph/file_summary.hpp"

#include <string_view>

#include "base/utf8.hpp"
#include "graph/statement.hpp"

namespace vesk {

namespace {

constexpr std::string_view kScanFiles = "SELECT id, path, language, char_count FROM files";

std::optional<std::string> peek_utf8(const Statement& row, int column) {
    const auto text = row.peek_text(column);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::string(*text);
}

std::optional<FileSummary> read_summary(const Statement& row) {
    auto id = row.read_i64(0);
    auto path = peek_utf8(row, 1);
    auto language = peek_utf8(row, 2);
    auto char_count = row.read_i64(3);
    if (!id || !path || !language || !char_count) return std::nullopt;
    return FileSummary{*id, std::move(*path), std::move(*language), *char_count};
}

}  // namespace

Result<std::optional<std::vector<FileSummary>>> scan_file_summaries(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<std::optional<std::vector<FileSummary>>> {
        auto statement = Statement::prepare(c, kScanFiles);
        if (!statement) return std::nullopt;
        std::vector<FileSummary> files;
        while (true) {
            auto has_row = statement->step();
            if (!has_row) return std::nullopt;
            if (!*has_row) return std::optional(std::move(files));
            auto summary = read_summary(*statement);
            if (!summary) return std::nullopt;
            files.push_back(std::move(*summary));
        }
    });
}

}  // namespace vesk
