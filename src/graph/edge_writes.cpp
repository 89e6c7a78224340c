#include "graph/edge_writes.hpp"

#include "graph/bound_statement.hpp"

namespace vesk {

namespace {

constexpr std::string_view kDeleteFileEdges =
    "DELETE FROM edges WHERE from_id IN (SELECT id FROM nodes WHERE file_id = ?)";
constexpr std::string_view kInsertEdge =
    "INSERT OR IGNORE INTO edges (from_id, to_id, kind)\n"
    "             VALUES (?, ?, ?)";

}  // namespace

Status delete_file_edges(GraphDB& db, std::int64_t file_id) {
    return db.with_connection([&](sqlite3* c) -> Status {
        auto statement = prepare_bound(c, kDeleteFileEdges, file_id);
        if (!statement) return fail(statement.error());
        if (auto done = statement->execute(); !done) return fail(done.error());
        return {};
    });
}

Status insert_edge(GraphDB& db, std::int64_t from_id, std::int64_t to_id, std::string_view kind) {
    return db.with_connection([&](sqlite3* c) -> Status {
        auto statement = prepare_bound(c, kInsertEdge, from_id, to_id, kind);
        if (!statement) return fail(statement.error());
        if (auto done = statement->execute(); !done) return fail(done.error());
        return {};
    });
}

}  // namespace vesk
