#pragma once

#include <sqlite3.h>

#include "base/error.hpp"

namespace vesk {

// Sets up a fresh connection for a database file that may come from elsewhere, before its first
// statement: defensive mode (no writable schema, no corrupting pragmas), an untrusted schema
// (functions with side effects cannot be called from it), and neither triggers nor views that
// run. The store's own statements need none of these; foreign-key actions still apply.
Status turn_on_defences(sqlite3* db);

}  // namespace vesk
