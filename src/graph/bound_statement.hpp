#pragma once

#include <string_view>

#include <sqlite3.h>

#include "base/error.hpp"
#include "graph/statement.hpp"

namespace vesk {

// Prepares `sql` and binds `params` to its placeholders by position, from 1. Each parameter is an
// int64 (bound as integer), a string_view (as text) or an optional<string> (text, or NULL when
// empty). The first prepare or bind failure is returned unchanged.
template <typename... Params>
Result<Statement> prepare_bound(sqlite3* db, std::string_view sql, const Params&... params) {
    auto statement = Statement::prepare(db, sql);
    if (!statement) return statement;
    int index = 0;
    Status bound;
    const bool all_bound = (true && ... && (bound = statement->bind(++index, params)).has_value());
    if (!all_bound) return fail(bound.error());
    return statement;
}

}  // namespace vesk
