#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "graph/graph_db.hpp"
#include "support/store_sql.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {

// Runs `sql` on a connection of its own, outside the store (for layouts the store would not write).
inline void run_raw_sql(const std::string& path, const std::string& sql) {
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message);
    const std::string error = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(connection);
    ASSERT_EQ(rc, SQLITE_OK) << error;
}

// The error message of a result, or "<success>" when it holds a value.
template <typename T>
std::string error_message(const Result<T>& result) {
    return result ? "<success>" : result.error().message();
}

// The value of a result; records a test failure (and yields T{}) when it holds an error.
template <typename T>
T value_of(Result<T> result) {
    EXPECT_TRUE(result) << result.error().message();
    return result ? std::move(*result) : T{};
}

// A freshly opened store in a temporary folder, with raw SQL access through its own connection.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = GraphDB::open(db_path());
        ASSERT_TRUE(opened) << opened.error().message();
        db_ = std::move(*opened);
    }

    std::string db_path() const { return (workspace_.path() / "index.db").string(); }
    GraphDB& db() { return *db_; }

    // Runs `sql` (one or more statements) on the store's connection.
    void exec(std::string_view sql) { exec_sql(*db_, sql); }

    // The integer in column 0 of the single row `sql` yields.
    std::int64_t query_integer(std::string_view sql) { return testing::query_integer(*db_, sql); }

    TempWorkspace workspace_;
    std::shared_ptr<GraphDB> db_;
};

}  // namespace vesk::testing
