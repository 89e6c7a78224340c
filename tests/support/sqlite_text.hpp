#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace vesk::testing {

// Every row of `sql` as text: the columns of a row each followed by '|', one row per line,
// NULL written as "NULL".
std::string query_rows(sqlite3* db, const std::string& sql);

// The same on a database file opened read-only for this one query.
std::string query_rows(const std::filesystem::path& db_path, const std::string& sql);

}  // namespace vesk::testing
