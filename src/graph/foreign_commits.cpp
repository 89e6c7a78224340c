#include "graph/foreign_commits.hpp"

#include "graph/bound_statement.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

constexpr std::string_view kDataVersion = "PRAGMA data_version";

}  // namespace

Result<std::int64_t> foreign_commit_mark(GraphDB& db) {
    return db.with_connection(
        [](sqlite3* c, StatementCache& cache) { return read_foreign_commit_mark(cache, c); });
}

Result<std::int64_t> read_foreign_commit_mark(StatementCache& cache, sqlite3* c) {
    auto statement = prepare_cached(cache, c, kDataVersion);
    if (!statement) return fail(statement.error());
    return read_single_i64(**statement);
}

}  // namespace vesk
