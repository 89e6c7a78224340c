/*
 * Holds, for each name index, the SQL to create it, to drop it and to test whether its table has
 * any row, and runs that SQL on a connection. A pass calls defer_name_index before storing its
 * table's rows and build_name_index after them, so an index dropped on an empty table is built
 * once, by one sort. create_name_indexes restores any missing index for a caller that already
 * holds the connection lock.
 */
#include "graph/name_indexes.hpp"

#include <string_view>

#include "graph/row_readers.hpp"
#include "graph/statement.hpp"

namespace vesk {

namespace {

struct NameIndexStatements {
    std::string_view create;
    std::string_view drop;
    std::string_view table_has_rows;
};

NameIndexStatements statements_of(NameIndex index) {
    switch (index) {
        case NameIndex::nodes:
            return {"CREATE INDEX IF NOT EXISTS idx_nodes_name ON nodes(name);", "DROP INDEX IF EXISTS idx_nodes_name;",
                    "SELECT EXISTS (SELECT 1 FROM nodes)"};
        case NameIndex::unresolved_references:
            return {"CREATE INDEX IF NOT EXISTS idx_unresolved_refs_name ON unresolved_refs(name);",
                    "DROP INDEX IF EXISTS idx_unresolved_refs_name;", "SELECT EXISTS (SELECT 1 FROM unresolved_refs)"};
    }
    return {};
}

// The EXISTS query yields one row holding 0 or 1, and that value is read as the result.
Result<bool> table_has_rows(sqlite3* c, std::string_view sql) {
    auto statement = Statement::prepare(c, sql);
    if (!statement) return fail(statement.error());
    return read_single_truth(*statement);
}

}  // namespace

Status create_name_indexes(sqlite3* c) {
    for (const NameIndex index : {NameIndex::nodes, NameIndex::unresolved_references}) {
        // The first create that fails ends the loop with its error, and an index created before it
        // stays in place.
        if (auto created = run_batch(c, statements_of(index).create); !created) return created;
    }
    return {};
}

Result<bool> defer_name_index(GraphDB& db, NameIndex index) {
    const NameIndexStatements statements = statements_of(index);
    return db.with_connection([&](sqlite3* c) -> Result<bool> {
        auto has_rows = table_has_rows(c, statements.table_has_rows);
        if (!has_rows) return fail(has_rows.error());
        if (*has_rows) return false;
        if (auto dropped = run_batch(c, statements.drop); !dropped) return fail(dropped.error());
        return true;
    });
}

Status build_name_index(GraphDB& db, NameIndex index) {
    return db.with_connection([&](sqlite3* c) { return run_batch(c, statements_of(index).create); });
}

}  // namespace vesk
