/*
 * Joins RowFilter to SQLite. The registered function finds the stepping filter through a
 * thread-local that is set only for one step. It returns 1 or 0 per row, and turns a stop or an
 * exception into an SQL error, which step_filtered then reports as stopped or rethrows.
 */
#include "graph/row_filter.hpp"

#include <utility>

namespace vesk {

namespace {

constexpr const char* kFunctionName = "vesk_row_filter";
constexpr std::string_view kSelectEncoding = "PRAGMA encoding";

bool stores_utf8(sqlite3* c) {
    auto statement = Statement::prepare(c, kSelectEncoding);
    // A failed prepare or step counts as not UTF-8, so no filtered statement is prepared.
    if (!statement) return false;
    auto has_row = statement->step();
    return has_row && *has_row && statement->peek_text(0) == std::string_view("UTF-8");
}

// The filter of the statement this thread is stepping; the function finds it here rather than
// through an argument, which would cost a lookup on every row.
thread_local RowFilter* stepping_filter = nullptr;

}  // namespace

struct RowFilterAccess {
    static void call(sqlite3_context* context, int count, sqlite3_value** values) {
        RowFilter* filter = stepping_filter;
        if (filter == nullptr) {
            sqlite3_result_error(context, "vesk_row_filter runs only inside step_filtered", -1);
            return;
        }
        try {
            const RowFilter::Verdict verdict = filter->judge(values, count);
            if (verdict != RowFilter::Verdict::stop) {
                sqlite3_result_int(context, verdict == RowFilter::Verdict::pass ? 1 : 0);
                return;
            }
            filter->stopped_ = true;
        } catch (...) {
            filter->fault_ = std::current_exception();
        }
        // A stop and a kept exception both end the statement with this error; the flag or the
        // exception lets step_filtered tell it apart from a database failure.
        sqlite3_result_error(context, "scan stopped by its filter", -1);
    }

    static Result<FilteredStep> step(Statement& statement, RowFilter& filter) {
        // The previous filter is restored after the step, so a filtered step run from inside
        // another filter's judge leaves the outer filter in place.
        RowFilter* const outer = std::exchange(stepping_filter, &filter);
        auto has_row = statement.step();
        stepping_filter = outer;
        // These are checked before the step's own result, since a stop or a throw makes the step
        // itself fail.
        if (filter.fault_) std::rethrow_exception(std::exchange(filter.fault_, nullptr));
        if (filter.stopped_) return FilteredStep::stopped;
        if (!has_row) return fail(has_row.error());
        return *has_row ? FilteredStep::row : FilteredStep::done;
    }
};

std::optional<Statement> prepare_filtered(sqlite3* c, std::string_view sql) {
    if (!stores_utf8(c)) return std::nullopt;
    // Where the function is registered already, preparing succeeds here; only a failed prepare
    // leads to registering the function and trying again.
    if (auto statement = Statement::prepare(c, sql)) return std::move(*statement);
    const int rc = sqlite3_create_function_v2(c, kFunctionName, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                              RowFilterAccess::call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::nullopt;
    auto statement = Statement::prepare(c, sql);
    if (!statement) return std::nullopt;
    return std::move(*statement);
}

Result<FilteredStep> step_filtered(Statement& statement, RowFilter& filter) {
    return RowFilterAccess::step(statement, filter);
}

std::optional<std::string_view> stored_text(sqlite3_value* value) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
    // Zero-length text can come back as a null pointer; it reads as an empty view.
    if (bytes == nullptr) return std::string_view();
    return std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

}  // namespace vesk
