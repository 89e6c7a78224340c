/*
 * Empties the index tables inside one with_connection call, running the fixed DELETE statements in
 * order. Only when all of them succeed does it record a cleared change with the database's change
 * log.
 */
#include "graph/admin_queries.hpp"

#include <string_view>

namespace vesk {

namespace {

constexpr std::string_view kClearStatements[] = {
    "DELETE FROM edges",
    "DELETE FROM nodes",
    "DELETE FROM files",
};

}  // namespace

Status clear_index(GraphDB& db) {
    return db.with_connection([&](sqlite3* c) -> Status {
        for (const std::string_view sql : kClearStatements) {
            auto statement = Statement::prepare(c, sql);
            if (!statement) return fail(statement.error());
            if (auto done = statement->execute(); !done) return fail(done.error());
        }
        // This step is reached only after every DELETE has succeeded, so a failed clear records no
        // change.
        NodeChange cleared;
        cleared.cleared = true;
        db.node_changes().record(std::move(cleared));
        return {};
    });
}

}  // namespace vesk
