#include "graph/edge_writes.hpp"

#include <algorithm>
#include <functional>
#include <tuple>
#include <unordered_set>

#include "graph/bound_statement.hpp"
#include "graph/file_queries.hpp"
#include "graph/node_queries.hpp"

namespace vesk {

namespace {

constexpr std::string_view kDeleteFileEdges =
    "DELETE FROM edges WHERE from_id IN (SELECT id FROM nodes WHERE file_id = ?)";
constexpr std::string_view kInsertEdge =
    "INSERT OR IGNORE INTO edges (from_id, to_id, kind)\n"
    "             VALUES (?, ?, ?)";

// A few thousand inserts keep one hold of the lock to a few milliseconds, so that a request does
// not wait behind a file with tens of thousands of calls.
constexpr std::size_t kEdgesPerHold = 1024;

Status execute_cached(StatementCache& cache, sqlite3* c, std::string_view sql, const auto&... params) {
    auto statement = prepare_cached(cache, c, sql, params...);
    if (!statement) return fail(statement.error());
    if (auto done = (*statement)->execute(); !done) return fail(done.error());
    return {};
}

// The edges of one file stored so far. A file often calls one function many times; inserting the
// same edge again would be ignored, so it is not sent at all. An edge whose insert failed is not
// noted, so a repeat is tried (and reported) again, as before.
class StoredEdges {
public:
    bool contains(const ChosenEdge& edge) const { return stored_.contains(key_of(edge)); }
    void add(const ChosenEdge& edge) { stored_.insert(key_of(edge)); }

private:
    using Key = std::tuple<std::int64_t, std::int64_t, std::string_view>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            const auto [from, to, kind] = key;
            std::size_t hash = std::hash<std::int64_t>()(from);
            hash = hash * 1'000'003 ^ std::hash<std::int64_t>()(to);
            return hash * 1'000'003 ^ std::hash<std::string_view>()(kind);
        }
    };
    static Key key_of(const ChosenEdge& edge) { return {edge.from_id, edge.to_id, edge.kind}; }

    std::unordered_set<Key, KeyHash> stored_;
};

}  // namespace

Status delete_file_edges(GraphDB& db, std::int64_t file_id) {
    return db.with_connection(
        [&](sqlite3* c, StatementCache& cache) { return execute_cached(cache, c, kDeleteFileEdges, file_id); });
}

Status insert_edge(GraphDB& db, std::int64_t from_id, std::int64_t to_id, std::string_view kind) {
    return db.with_connection([&](sqlite3* c, StatementCache& cache) {
        return execute_cached(cache, c, kInsertEdge, from_id, to_id, kind);
    });
}

Result<std::optional<std::vector<EdgeInsertFailure>>> replace_file_edges(GraphDB& db, std::string_view path,
                                                                         const EdgeChooser& choose) {
    using Outcome = std::optional<std::vector<EdgeInsertFailure>>;
    std::int64_t file_id = 0;
    std::vector<ChosenEdge> edges;
    std::vector<EdgeInsertFailure> failures;
    StoredEdges stored;
    const auto insert = [&](StatementCache& cache, sqlite3* c, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const ChosenEdge& edge = edges[i];
            if (stored.contains(edge)) continue;
            if (auto inserted = execute_cached(cache, c, kInsertEdge, edge.from_id, edge.to_id, edge.kind); !inserted) {
                failures.push_back({edge, inserted.error()});
                continue;
            }
            stored.add(edge);
        }
    };
    auto first = db.with_connection([&](sqlite3* c, StatementCache& cache) -> Result<bool> {
        auto id = select_file_id(cache, c, path);
        if (!id) return fail(id.error());
        if (!*id) return false;
        file_id = **id;
        if (auto deleted = execute_cached(cache, c, kDeleteFileEdges, file_id); !deleted) return fail(deleted.error());
        auto nodes = select_file_nodes(cache, c, file_id);
        if (!nodes) return fail(nodes.error());
        edges = choose(*nodes, file_id);
        insert(cache, c, 0, std::min(edges.size(), kEdgesPerHold));
        return true;
    });
    if (!first) return fail(first.error());
    if (!*first) return Outcome();
    for (std::size_t begin = kEdgesPerHold; begin < edges.size(); begin += kEdgesPerHold) {
        // Between two holds another writer may have replaced the file, its nodes with it; the
        // edges it stores for the new rows are then the file's own.
        auto chunk = db.with_connection([&](sqlite3* c, StatementCache& cache) -> Result<bool> {
            auto current = select_file_id(cache, c, path);
            if (!current) return fail(current.error());
            if (*current != file_id) return false;
            insert(cache, c, begin, std::min(edges.size(), begin + kEdgesPerHold));
            return true;
        });
        if (!chunk) return fail(chunk.error());
        if (!*chunk) break;
    }
    return Outcome(std::move(failures));
}

}  // namespace vesk
