#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

// Every row of `sql` as text: the columns of a row each followed by '|', one row per line,
// NULL written as "NULL".
std::string query_rows(sqlite3* db, const std::string& sql);

// The same on a database file opened read-only for this one query.
std::string query_rows(const std::filesystem::path& db_path, const std::string& sql);

// A read-only connection to a database file that another process may be writing: a query waits
// up to five seconds for that process's lock. A database that cannot be opened or a query that
// cannot be prepared is recorded as a failure of the running test.
class SqliteReader {
public:
    explicit SqliteReader(const std::filesystem::path& path);
    ~SqliteReader();
    SqliteReader(const SqliteReader&) = delete;
    SqliteReader& operator=(const SqliteReader&) = delete;

    // Every row of the query's first column, as text; NULL is written as "NULL".
    std::vector<std::string> column(const std::string& sql) const;

    // The first column of the first row as a number, or -1 when the query yields no row.
    long long count(const std::string& sql) const;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace vesk::testing
