#include "graph/edge_writes.hpp"

#include <functional>
#include <tuple>
#include <unordered_set>

#include "graph/bound_statement.hpp"
#include "graph/file_queries.hpp"
#include "graph/indexing_queries.hpp"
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
    bool empty() const { return stored_.empty(); }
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
                                                                         const EdgeChooser& choose,
                                                                         std::optional<std::string_view> hash) {
    using Outcome = std::optional<std::vector<EdgeInsertFailure>>;
    std::int64_t file_id = 0;
    std::vector<NodeRow> nodes;
    std::vector<ChosenEdge> edges;
    std::uint64_t chosen_at = 0;  // the node change log's position when `edges` were chosen
    std::size_t next = 0;         // the first edge not yet sent
    std::vector<EdgeInsertFailure> failures;
    StoredEdges stored;
    // Sends up to a hold's worth of edges; the ones stored already cost nothing.
    const auto insert = [&](StatementCache& cache, sqlite3* c) {
        for (std::size_t sent = 0; next < edges.size() && sent < kEdgesPerHold; ++next) {
            const ChosenEdge& edge = edges[next];
            if (stored.contains(edge)) continue;
            ++sent;
            if (auto inserted = execute_cached(cache, c, kInsertEdge, edge.from_id, edge.to_id, edge.kind); !inserted) {
                failures.push_back({edge, inserted.error()});
                continue;
            }
            stored.add(edge);
        }
    };
    // A new choice keeps as stored only the edges it makes again: their targets stand, while
    // the edges into nodes that went since went with them.
    const auto choose_edges = [&] {
        chosen_at = db.node_changes().end();
        edges = choose(nodes, file_id);
        next = 0;
        if (stored.empty()) return;
        StoredEdges kept;
        for (const ChosenEdge& edge : edges) {
            if (stored.contains(edge)) kept.add(edge);
        }
        stored = std::move(kept);
    };
    // In the hold that sends the last edges, so that whoever replaces a target afterwards finds
    // the file complete and restores its edges. A file with an edge that did not go in (one
    // into a node another process replaced, say) is not complete: the next pass indexes it again.
    const auto insert_and_finish = [&](StatementCache& cache, sqlite3* c) -> Status {
        insert(cache, c);
        if (next < edges.size() || !hash || !failures.empty()) return {};
        return update_file_hash(cache, c, path, *hash);
    };
    auto first = db.with_connection([&](sqlite3* c, StatementCache& cache) -> Result<bool> {
        auto id = select_file_id(cache, c, path);
        if (!id) return fail(id.error());
        if (!*id) return false;
        file_id = **id;
        if (auto deleted = execute_cached(cache, c, kDeleteFileEdges, file_id); !deleted) return fail(deleted.error());
        auto read = select_file_nodes(cache, c, file_id);
        if (!read) return fail(read.error());
        nodes = std::move(*read);
        choose_edges();
        if (auto done = insert_and_finish(cache, c); !done) return fail(done.error());
        return true;
    });
    if (!first) return fail(first.error());
    if (!*first) return Outcome();
    while (next < edges.size()) {
        // Between two holds another writer may have replaced the file, its nodes with it; the
        // edges it stores for the new rows are then the file's own. Another file's nodes that
        // changed meanwhile make the edges be chosen again, from targets brought up to date.
        auto chunk = db.with_connection([&](sqlite3* c, StatementCache& cache) -> Result<bool> {
            auto current = select_file_id(cache, c, path);
            if (!current) return fail(current.error());
            if (*current != file_id) return false;
            if (db.node_changes().end() != chosen_at) choose_edges();
            if (auto done = insert_and_finish(cache, c); !done) return fail(done.error());
            return true;
        });
        if (!chunk) return fail(chunk.error());
        if (!*chunk) break;
    }
    return Outcome(std::move(failures));
}

}  // namespace vesk
