#pragma once

#include <span>
#include <string_view>

#include <sqlite3.h>

#include "base/error.hpp"

namespace vesk {

// Fails when one of `tables` (tables whose ids SQLite counts in sqlite_sequence) holds an id, or
// counts from one, far beyond any id this daemon gives, or counts from a value that is no whole
// number: "Index database holds ids this daemon does not make: " and where ("the sequence of
// table nodes at 9223372036854775807"). Near the largest 64-bit number SQLite has no id left to
// give, so every insert into the table would fail, reported as a full disk. Reads only the
// largest id of each table and its entry in sqlite_sequence; a table that is not there is skipped.
Status refuse_used_up_ids(sqlite3* db, std::span<const std::string_view> tables);

}  // namespace vesk
