#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/error.hpp"

namespace vesk {

// One entry of a database's schema as sqlite_schema lists it.
struct SchemaObject {
    std::string type;
    std::string name;
    std::string table;

    bool operator==(const SchemaObject&) const = default;
};

// The schema objects `create` makes on an empty database of its own, in memory: what it creates
// itself and what SQLite makes for it (the indexes behind UNIQUE and PRIMARY KEY constraints,
// sqlite_sequence for AUTOINCREMENT).
Result<std::vector<SchemaObject>> objects_created_by(const std::function<Status(sqlite3*)>& create);

// Fails when the main database of `db` holds a schema object that is not in `accepted`, with
// "Index database holds objects this daemon does not create: " and those objects ("trigger t,
// view v"). The statistics tables ANALYZE makes are accepted too: they steer only the planner.
// Reads sqlite_schema and nothing else, so nothing of the database's own runs.
Status refuse_unknown_objects(sqlite3* db, const std::vector<SchemaObject>& accepted);

}  // namespace vesk
