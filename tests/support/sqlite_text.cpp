/*
 * Reads SQLite query results as text for test assertions: query_rows formats every row through
 * sqlite3_exec, and SqliteReader keeps one read-only connection whose column and count step a
 * prepared statement.
 */
#include "support/sqlite_text.hpp"

#include <gtest/gtest.h>

namespace vesk::testing {

std::string query_rows(sqlite3* db, const std::string& sql) {
    std::string text;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
            auto& sink = *static_cast<std::string*>(out);
            // A row (1, NULL) becomes "1|NULL|\n".
            for (int i = 0; i < columns; ++i) sink += std::string(values[i] ? values[i] : "NULL") + "|";
            sink += "\n";
            return 0;
        },
        &text, nullptr);
    return text;
}

std::string query_rows(const std::filesystem::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string text = query_rows(db, sql);
    sqlite3_close(db);
    return text;
}

SqliteReader::SqliteReader(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
    // Waits up to 5000 ms for a lock another connection holds instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
}

// The handle is closed even after a failed open, since sqlite3_open_v2 can still hand one back.
SqliteReader::~SqliteReader() { sqlite3_close(db_); }

std::vector<std::string> SqliteReader::column(const std::string& sql) const {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        return values;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        // sqlite3_column_text gives null for SQL NULL.
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(statement);
    return values;
}

long long SqliteReader::count(const std::string& sql) const {
    const auto values = column(sql);
    // A first value that is not a number makes stoll throw.
    return values.empty() ? -1 : std::stoll(values.front());
}

}  // namespace vesk::testing
