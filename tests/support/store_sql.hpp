#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "graph/graph_db.hpp"
#include "graph/row_readers.hpp"
#include "graph/statement.hpp"

namespace vesk::testing {

// Runs `sql` (one or more statements) on the store's connection; an error fails the running test.
inline void exec_sql(GraphDB& db, std::string_view sql) {
    auto done = db.with_connection([&](sqlite3* c) { return run_batch(c, sql); });
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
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

}  // namespace vesk::testing
