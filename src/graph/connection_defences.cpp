/*
 * Applies a fixed list of connection settings through sqlite3_db_config, reading each one back.
 * The first call that errors, or the first setting that does not hold, ends the loop with a
 * failure.
 */
#include "graph/connection_defences.hpp"

#include <utility>

#include "graph/statement.hpp"

namespace vesk {

Status turn_on_defences(sqlite3* db) {
    static constexpr std::pair<int, int> kSettings[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
    };
    for (const auto& [option, value] : kSettings) {
        // sqlite3_db_config writes the setting's current value here; comparing it to the requested
        // value catches a library that accepts the call without applying it.
        int now = -1;
        const int rc = sqlite3_db_config(db, option, value, &now);
        if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
        if (now != value) return fail("The database library refused a safety setting of the index connection");
    }
    return {};
}

}  // namespace vesk
