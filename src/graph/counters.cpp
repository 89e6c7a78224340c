/*
 * Reads and updates the usage counters stored as text in the metadata table, and counts the rows
 * of the index tables. Each public function runs its statements inside one with_connection call.
 * Token statistics turn an unreadable counter into 0, while the index counts pass the first
 * failure on. Updates run one after another and stop at the first failure.
 */
#include "graph/counters.hpp"

#include <string_view>

#include "graph/bound_statement.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

// Values in metadata are stored as text, so each read casts them to an integer.
constexpr std::string_view kSelectTokensSent =
    "SELECT CAST(value AS INTEGER) FROM metadata WHERE key = 'tokens_sent'";
constexpr std::string_view kSelectTokensSaved =
    "SELECT CAST(value AS INTEGER) FROM metadata WHERE key = 'tokens_saved'";
constexpr std::string_view kSelectQueriesCount =
    "SELECT CAST(value AS INTEGER) FROM metadata WHERE key = 'queries_count'";
// The addition happens in SQL as integer arithmetic, and the sum is written back as text so that
// the column keeps a single form.
constexpr std::string_view kAddTokensSent =
    "UPDATE metadata SET value = CAST(CAST(value AS INTEGER) + ? AS TEXT) WHERE key = 'tokens_sent'";
constexpr std::string_view kAddTokensSaved =
    "UPDATE metadata SET value = CAST(CAST(value AS INTEGER) + ? AS TEXT) WHERE key = 'tokens_saved'";
constexpr std::string_view kAddQuery =
    "UPDATE metadata SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) WHERE key = 'queries_count'";
constexpr std::string_view kCountFiles = "SELECT COUNT(*) FROM files";
constexpr std::string_view kCountNodes = "SELECT COUNT(*) FROM nodes";
constexpr std::string_view kCountEdges = "SELECT COUNT(*) FROM edges";

// Prepares the query and reads its single integer result; both a prepare failure and a read
// failure are returned.
Result<std::int64_t> query_integer(sqlite3* c, std::string_view sql) {
    auto statement = Statement::prepare(c, sql);
    if (!statement) return fail(statement.error());
    return read_single_i64(*statement);
}

// Statistics are advisory: a counter that cannot be read must not fail the report.
std::int64_t read_counter(sqlite3* c, std::string_view sql) { return query_integer(c, sql).value_or(0); }

// Prepares the statement fresh each time instead of using a statement cache, and runs it to its
// end.
template <typename... Params>
Status run_update(sqlite3* c, std::string_view sql, const Params&... params) {
    auto statement = prepare_bound(c, sql, params...);
    if (!statement) return fail(statement.error());
    if (auto done = statement->execute(); !done) return fail(done.error());
    return {};
}

}  // namespace

// This never fails because of a counter: read_counter replaces any failed read with 0.
Result<TokenStats> get_token_stats(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<TokenStats> {
        return TokenStats{read_counter(c, kSelectTokensSent), read_counter(c, kSelectTokensSaved),
                          read_counter(c, kSelectQueriesCount)};
    });
}

// The three updates are separate statements, so if a later one fails, the earlier increments stay
// applied.
Status record_tool_call(GraphDB& db, std::int64_t tokens_sent, std::int64_t tokens_saved) {
    return db.with_connection([&](sqlite3* c) -> Status {
        if (auto done = run_update(c, kAddTokensSent, tokens_sent); !done) return done;
        if (auto done = run_update(c, kAddTokensSaved, tokens_saved); !done) return done;
        return run_update(c, kAddQuery);
    });
}

// Unlike the token statistics, any failed count is passed to the caller rather than replaced with
// 0.
Result<IndexCounts> get_index_counts(GraphDB& db) {
    return db.with_connection([](sqlite3* c) -> Result<IndexCounts> {
        auto files = query_integer(c, kCountFiles);
        if (!files) return fail(files.error());
        auto nodes = query_integer(c, kCountNodes);
        if (!nodes) return fail(nodes.error());
        auto edges = query_integer(c, kCountEdges);
        if (!edges) return fail(edges.error());
        return IndexCounts{*files, *nodes, *edges};
    });
}

}  // namespace vesk
