#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include <sqlite3.h>

#include "base/error.hpp"
#include "graph/statement.hpp"

namespace vesk {

// Looks at the rows of a scan inside the database's own loop, where a row costs far less than
// one handed out through a step. A statement calls it as vesk_row_filter(column, ...) in its
// WHERE clause and is stepped with step_filtered, which puts the filter in place for the step;
// the filter sees the arguments of every row in scan order and decides whether the row is handed
// out.
class RowFilter {
public:
    enum class Verdict { skip, pass, stop };

    virtual ~RowFilter() = default;

    // The filter's decision for one row; stop ends the scan (step_filtered reports it).
    // May throw: the exception is kept and rethrown by step_filtered, outside the database.
    virtual Verdict judge(sqlite3_value** values, int count) = 0;

private:
    friend struct RowFilterAccess;  // the function the database calls, and the stepping

    bool stopped_ = false;
    std::exception_ptr fault_;
};

// What one step of a filtered statement gives.
enum class FilteredStep { row, done, stopped };

// Prepares `sql`, which calls vesk_row_filter, registering the function on the connection the
// first time a statement needs it. nullopt when the statement cannot be prepared or the text the
// filter reads would not be UTF-8 (a database not kept in UTF-8: the filter takes text values as
// the bytes stored).
std::optional<Statement> prepare_filtered(sqlite3* c, std::string_view sql);

// Steps to the next row `filter` passes. Rethrows what the filter threw; `stopped` when it
// ended the scan.
Result<FilteredStep> step_filtered(Statement& statement, RowFilter& filter);

// A text argument's bytes as stored, without the copy a terminated text would take; nullopt for
// any other value.
std::optional<std::string_view> stored_text(sqlite3_value* value);

}  // namespace vesk
