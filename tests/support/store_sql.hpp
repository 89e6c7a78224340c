#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "graph/graph_db.hpp"
#include "graph/row_readers.hpp"
#include "graph/statement.hpp"
#include "support/sqlite_text.hpp"

namespace vesk::testing {

// Runs `sql` (one or more statements) on the store's connection; an error fails the running test.
inline void exec_sql(GraphDB& db, std::string_view sql) {
    auto done = db.with_connection([&](sqlite3* c) { return run_batch(c, sql); });
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
}

// Lets the store's connection run triggers, which it refuses as a defence, so that a test can make
// one statement fail; a connection opened afterwards refuses them again.
inline void allow_triggers(GraphDB& db) {
    auto allowed = db.with_connection([](sqlite3* c) -> Status {
        if (sqlite3_db_config(c, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr) != SQLITE_OK) {
            return fail(sqlite_error(c, sqlite3_errcode(c)));
        }
        return {};
    });
    ASSERT_TRUE(allowed) << allowed.error().message();
}

// The integer in column 0 of the single row `sql` yields on connection `c`.
inline Result<std::int64_t> read_integer(sqlite3* c, std::string_view sql) {
    auto statement = Statement::prepare(c, sql);
    if (!statement) return fail(statement.error());
    return read_single_i64(*statement);
}

// The integer in column 0 of the single row `sql` yields; -1 and a test failure on an error.
inline std::int64_t query_integer(GraphDB& db, std::string_view sql) {
    auto value = db.with_connection([&](sqlite3* c) { return read_integer(c, sql); });
    EXPECT_TRUE(value) << sql << ": " << value.error().message();
    return value.value_or(-1);
}

// The rows `sql` yields on the store's connection, as query_rows writes them.
inline std::string query_rows(GraphDB& db, const std::string& sql) {
    std::string text;
    db.with_connection([&](sqlite3* c) -> Status {
        text = query_rows(c, sql);
        return {};
    });
    return text;
}

}  // namespace vesk::testing
