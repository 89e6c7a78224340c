#include "graph/edge_writes.hpp"

#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "graph/bound_statement.hpp"
#include "graph/file_queries.hpp"
#include "graph/foreign_commits.hpp"
#include "graph/indexing_queries.hpp"
#include "graph/node_queries.hpp"
#include "graph/reference_records.hpp"

namespace vesk {

namespace {

constexpr std::string_view kDeleteFileEdges =
    "DELETE FROM edges WHERE from_id IN (SELECT id FROM nodes WHERE file_id = ?)";
constexpr std::string_view kSelectFileEdges =
    "SELECT edges.from_id, edges.to_id, edges.kind FROM edges\n"
    "             JOIN nodes ON nodes.id = edges.from_id WHERE nodes.file_id = ?";
constexpr std::string_view kSelectFileUnresolved =
    "SELECT unresolved_refs.from_id, unresolved_refs.name, unresolved_refs.kind FROM unresolved_refs\n"
    "             JOIN nodes ON nodes.id = unresolved_refs.from_id WHERE nodes.file_id = ?";

// A few thousand inserts keep one hold of the lock to a few milliseconds, so that a request does
// not wait behind a file with tens of thousands of calls.
constexpr std::size_t kEdgesPerHold = 1024;

// The edges of one file stored so far. A file often calls one function many times; inserting the
// same edge again would be ignored, so it is not sent at all. An edge whose insert failed is not
// noted, so a repeat is tried (and reported) again, as before.
class StoredEdges {
public:
    bool empty() const { return stored_.empty(); }
    bool contains(const ChosenEdge& edge) const { return stored_.contains(key_of(edge)); }
    void add(const ChosenEdge& edge) { stored_.emplace(key_of(edge), edge); }
    // The stored edges that `chosen` does not hold.
    std::vector<ChosenEdge> missing_from(const StoredEdges& chosen) const {
        std::vector<ChosenEdge> missing;
        for (const auto& [key, edge] : stored_) {
            if (!chosen.stored_.contains(key)) missing.push_back(edge);
        }
        return missing;
    }

private:
    // An unresolved reference is told apart by its name; an edge by its target.
    using Key = std::tuple<std::int64_t, std::int64_t, std::string_view, std::string_view>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            const auto [from, to, kind, name] = key;
            std::size_t hash = std::hash<std::int64_t>()(from);
            hash = hash * 1'000'003 ^ std::hash<std::int64_t>()(to);
            hash = hash * 1'000'003 ^ std::hash<std::string_view>()(name);
            return hash * 1'000'003 ^ std::hash<std::string_view>()(kind);
        }
    };
    static Key key_of(const ChosenEdge& edge) {
        return {edge.from_id, edge.to_id, edge.kind, edge.to_id == 0 ? edge.name : std::string_view()};
    }

    std::unordered_map<Key, ChosenEdge, KeyHash> stored_;
};

// The edges and unresolved references of file `file_id` into `stored`, their texts kept in `texts`.
Status read_stored_edges(StatementCache& cache, sqlite3* c, std::int64_t file_id, std::deque<std::string>& texts,
                         StoredEdges& stored) {
    for (const std::string_view sql : {kSelectFileEdges, kSelectFileUnresolved}) {
        auto statement = prepare_cached(cache, c, sql, file_id);
        if (!statement) return fail(statement.error());
        const bool unresolved = sql == kSelectFileUnresolved;
        while (true) {
            auto has_row = (*statement)->step();
            if (!has_row) return fail(has_row.error());
            if (!*has_row) break;
            auto from_id = (*statement)->read_i64(0);
            if (!from_id) return fail(from_id.error());
            ChosenEdge edge{*from_id, 0, {}, {}};
            if (unresolved) {
                auto name = (*statement)->read_text(1);
                if (!name) return fail(name.error());
                edge.name = texts.emplace_back(std::move(*name));
            } else {
                auto to_id = (*statement)->read_i64(1);
                if (!to_id) return fail(to_id.error());
                edge.to_id = *to_id;
            }
            auto kind = (*statement)->read_text(2);
            if (!kind) return fail(kind.error());
            edge.kind = texts.emplace_back(std::move(*kind));
            stored.add(edge);
        }
    }
    return {};
}

Status insert_chosen(StatementCache& cache, sqlite3* c, const ChosenEdge& edge) {
    return insert_reference(cache, c, StoredReference{edge.from_id, edge.to_id, edge.name, edge.kind});
}

Status delete_chosen(StatementCache& cache, sqlite3* c, const ChosenEdge& edge) {
    return delete_reference(cache, c, StoredReference{edge.from_id, edge.to_id, edge.name, edge.kind});
}

}  // namespace

Status delete_file_edges(GraphDB& db, std::int64_t file_id) {
    return db.with_connection(
        [&](sqlite3* c, StatementCache& cache) { return execute_cached(cache, c, kDeleteFileEdges, file_id); });
}

Status insert_edge(GraphDB& db, std::int64_t from_id, std::int64_t to_id, std::string_view kind) {
    return db.with_connection([&](sqlite3* c, StatementCache& cache) {
        return insert_reference(cache, c, StoredReference{from_id, to_id, {}, kind});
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
    std::int64_t foreign_at = 0;  // the foreign commit mark before they were chosen
    std::size_t next = 0;         // the first edge not yet sent
    std::vector<EdgeInsertFailure> failures;
    // What the file has stored: a choice like the last one then writes nothing, and the pages of a
    // large index stay as they are.
    StoredEdges stored;
    std::deque<std::string> texts;  // the kinds and names of the edges read
    // Sends up to a hold's worth of edges; the ones stored already cost nothing.
    const auto insert = [&](StatementCache& cache, sqlite3* c) {
        for (std::size_t sent = 0; next < edges.size() && sent < kEdgesPerHold; ++next) {
            const ChosenEdge& edge = edges[next];
            if (stored.contains(edge)) continue;
            ++sent;
            if (auto inserted = insert_chosen(cache, c, edge); !inserted) {
                failures.push_back({edge, inserted.error()});
                continue;
            }
            stored.add(edge);
        }
    };
    // A new choice keeps as stored only the edges it makes again: their targets stand, while
    // the edges into nodes that went since went with them, and those it no longer makes go.
    const auto choose_edges = [&](sqlite3* c, StatementCache& cache) -> Status {
        chosen_at = db.node_changes().end();
        auto mark = read_foreign_commit_mark(cache, c);
        if (!mark) return fail(mark.error());
        foreign_at = *mark;
        auto chosen = choose(c, cache, nodes, file_id);
        if (!chosen) return fail(chosen.error());
        edges = std::move(*chosen);
        next = 0;
        if (stored.empty()) return {};
        StoredEdges kept;
        StoredEdges chosen_now;
        for (const ChosenEdge& edge : edges) {
            chosen_now.add(edge);
            if (stored.contains(edge)) kept.add(edge);
        }
        for (const ChosenEdge& gone : stored.missing_from(chosen_now)) {
            if (auto deleted = delete_chosen(cache, c, gone); !deleted) return deleted;
        }
        stored = std::move(kept);
        return {};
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
        if (auto read = read_stored_edges(cache, c, file_id, texts, stored); !read) return fail(read.error());
        auto read = select_file_nodes(cache, c, file_id);
        if (!read) return fail(read.error());
        nodes = std::move(*read);
        if (auto chosen = choose_edges(c, cache); !chosen) return fail(chosen.error());
        if (auto done = insert_and_finish(cache, c); !done) return fail(done.error());
        return true;
    });
    if (!first) return fail(first.error());
    if (!*first) return Outcome();
    while (next < edges.size()) {
        // Between two holds another writer may have replaced the file, its nodes with it; the
        // edges it stores for the new rows are then the file's own. Another file's nodes that
        // changed meanwhile, or anything another process wrote, make the edges be chosen again,
        // from targets brought up to date.
        auto chunk = db.with_connection([&](sqlite3* c, StatementCache& cache) -> Result<bool> {
            auto current = select_file_id(cache, c, path);
            if (!current) return fail(current.error());
            if (*current != file_id) return false;
            auto mark = read_foreign_commit_mark(cache, c);
            if (!mark) return fail(mark.error());
            if (db.node_changes().end() != chosen_at || *mark != foreign_at) {
                if (auto chosen = choose_edges(c, cache); !chosen) return fail(chosen.error());
            }
            if (auto done = insert_and_finish(cache, c); !done) return fail(done.error());
            return true;
        });
        if (!chunk) return fail(chunk.error());
        if (!*chunk) break;
    }
    return Outcome(std::move(failures));
}

}  // namespace vesk
