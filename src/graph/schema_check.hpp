#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "base/error.hpp"

namespace vesk {

// One entry of a database's schema as sqlite_schema lists it, with the statement that made it laid
// out as normalise_definition lays it out (none for the indexes SQLite makes for constraints).
struct SchemaObject {
    std::string type;
    std::string name;
    std::string table;
    std::optional<std::string> definition;

    bool operator==(const SchemaObject&) const = default;
};

// The schema objects `create` makes on an empty database of its own, in memory: what it creates
// itself and what SQLite makes for it (the indexes behind UNIQUE and PRIMARY KEY constraints,
// sqlite_sequence for AUTOINCREMENT).
Result<std::vector<SchemaObject>> objects_created_by(const std::function<Status(sqlite3*)>& create);

// Fails when the main database of `db` holds a schema object whose type, name and table are not
// those of one in `accepted`, with "Index database holds objects this daemon does not create: "
// and those objects ("trigger t, view v"); else when one of them is defined otherwise than every
// object of `accepted` of that type, name and table, with "Index database defines objects
// otherwise than this daemon does: " and what the closest of those definitions does not have
// ("table t: has \"x TEXT\", lacks \"x INTEGER\""). A definition is the whole of a table or an
// index: its columns, their types, defaults and generated values, and every constraint. The
// statistics tables ANALYZE makes are accepted too: they steer only the planner. Reads
// sqlite_schema and nothing else, so nothing of the database's own runs.
Status refuse_unknown_objects(sqlite3* db, const std::vector<SchemaObject>& accepted);

// Whether the main database of `db` has a table of this name.
Result<bool> has_table(sqlite3* db, std::string_view name);

}  // namespace vesk
