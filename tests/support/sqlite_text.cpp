#include "support/sqlite_text.hpp"

namespace vesk::testing {

std::string query_rows(sqlite3* db, const std::string& sql) {
    std::string text;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
            auto& sink = *static_cast<std::string*>(out);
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

}  // namespace vesk::testing
