#pragma once

#include <string_view>

#include <sqlite3.h>

#include "base/error.hpp"
#include "graph/statement.hpp"

namespace vesk {

// Binds `params` to the placeholders of `statement` by position, from 1. Each parameter is an
// int64 (bound as integer), a string_view (as text) or an optional<string> (text, or NULL when
// empty). The first bind failure is returned unchanged.
template <typename... Params>
Status bind_all(Statement& statement, const Params&... params) {
    int index = 0;
    Status bound;
    const bool all_bound = (true && ... && (bound = statement.bind(++index, params)).has_value());
    if (!all_bound) return bound;
    return {};
}

// Prepares `sql` and binds `params` to it (see bind_all). The first prepare or bind failure is
// returned unchanged.
template <typename... Params>
Result<Statement> prepare_bound(sqlite3* db, std::string_view sql, const Params&... params) {
    auto statement = Statement::prepare(db, sql);
    if (!statement) return statement;
    if (auto bound = bind_all(*statement, params...); !bound) return fail(bound.error());
    return statement;
}

// prepare_bound on a statement kept in `cache`: the same text, prepared once and reused.
template <typename... Params>
Result<StatementCache::Lease> prepare_cached(StatementCache& cache, sqlite3* db, std::string_view sql,
                                             const Params&... params) {
    auto statement = cache.get(db, sql);
    if (!statement) return statement;
    if (auto bound = bind_all(**statement, params...); !bound) return fail(bound.error());
    return statement;
}

// Runs `sql` from `cache` with `params` bound, to its end.
template <typename... Params>
Status execute_cached(StatementCache& cache, sqlite3* db, std::string_view sql, const Params&... params) {
    auto statement = prepare_cached(cache, db, sql, params...);
    if (!statement) return fail(statement.error());
    if (auto done = (*statement)->execute(); !done) return fail(done.error());
    return {};
}

}  // namespace vesk
