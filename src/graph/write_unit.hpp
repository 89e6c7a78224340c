#pragma once

#include <functional>

#include <sqlite3.h>

#include "base/error.hpp"

namespace vesk {

// Runs `write`, whose statements run on `c`, so that they commit as one: all of them, or none
// when `write` fails or the process dies part-way. Inside an open transaction (a write group's)
// they are a savepoint of it and commit with it; else a transaction of their own, which takes the
// write lock before the first read. REQUIRES: the connection lock.
Status write_as_one(sqlite3* c, const std::function<Status()>& write);

}  // namespace vesk
