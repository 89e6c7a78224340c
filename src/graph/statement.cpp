/*
 * Wraps SQLite's C interface in the store's error and result types. A failed call becomes an Error
 * whose only cause, "Error code N: description", sqlite_error_code can parse back into N. A
 * Statement owns one prepared handle: bind parameters, step or execute, read columns with strict
 * type checks, then reset it for reuse. StatementCache keeps one Statement per SQL text and hands
 * it out through a Lease that resets it when the lease ends. run_batch instead prepares, steps and
 * finalizes each statement of a script in turn.
 */
#include "graph/statement.hpp"

#include <charconv>
#include <limits>

#include "base/utf8.hpp"

namespace vesk {

namespace {

// Maps a primary result code to fixed text; any code not listed here reads "Unknown error code".
const char* describe_code(int code) {
    switch (code) {
        case SQLITE_OK: return "Successful result";
        case SQLITE_ERROR: return "SQL error or missing database";
        case SQLITE_INTERNAL: return "Internal logic error in SQLite";
        case SQLITE_PERM: return "Access permission denied";
        case SQLITE_ABORT: return "Callback routine requested an abort";
        case SQLITE_BUSY: return "The database file is locked";
        case SQLITE_LOCKED: return "A table in the database is locked";
        case SQLITE_NOMEM: return "A malloc() failed";
        case SQLITE_READONLY: return "Attempt to write a readonly database";
        case SQLITE_INTERRUPT: return "Operation terminated by sqlite3_interrupt()";
        case SQLITE_IOERR: return "Some kind of disk I/O error occurred";
        case SQLITE_CORRUPT: return "The database disk image is malformed";
        case SQLITE_NOTFOUND: return "Unknown opcode in sqlite3_file_control()";
        case SQLITE_FULL: return "Insertion failed because database is full";
        case SQLITE_CANTOPEN: return "Unable to open the database file";
        case SQLITE_PROTOCOL: return "Database lock protocol error";
        case SQLITE_EMPTY: return "Database is empty";
        case SQLITE_SCHEMA: return "The database schema changed";
        case SQLITE_TOOBIG: return "String or BLOB exceeds size limit";
        case SQLITE_CONSTRAINT: return "Abort due to constraint violation";
        case SQLITE_MISMATCH: return "Data type mismatch";
        case SQLITE_MISUSE: return "Library used incorrectly";
        case SQLITE_NOLFS: return "Uses OS features not supported on host";
        case SQLITE_AUTH: return "Authorization denied";
        case SQLITE_FORMAT: return "Auxiliary database format error";
        case SQLITE_RANGE: return "2nd parameter to sqlite3_bind out of range";
        case SQLITE_NOTADB: return "File opened that is not a database file";
        case SQLITE_NOTICE: return "Notifications from sqlite3_log()";
        case SQLITE_WARNING: return "Warnings from sqlite3_log()";
        case SQLITE_ROW: return "sqlite3_step() has another row ready";
        case SQLITE_DONE: return "sqlite3_step() has finished executing";
        default: return "Unknown error code";
    }
}

// Names the storage class that sqlite3_column_type reports, for type errors; any value other than
// the four listed is reported as Blob.
const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        default: return "Blob";
    }
}

}  // namespace

// The cause text begins with this, and sqlite_error_code relies on it to find the number again.
constexpr std::string_view kCodePrefix = "Error code ";

// Example: extended code 266 (SQLITE_IOERR_READ) masks to 266 & 0xff = 10, which is SQLITE_IOERR,
// giving the cause "Error code 266: Some kind of disk I/O error occurred".
Error sqlite_error_with_message(std::string message, int extended_code) {
    // Extended codes are described by their primary code.
    return Error(std::move(message),
                 {fmt::format("{}{}: {}", kCodePrefix, extended_code, describe_code(extended_code & 0xff))});
}

// Reverses sqlite_error_with_message. It needs exactly one cause: the prefix, then a decimal
// number, then a colon directly after it. "Error code 266: ..." gives 266. A second cause, no
// digits, or text ending right after the number gives nullopt; the end check comes before reading
// *end.
std::optional<int> sqlite_error_code(const Error& error) {
    if (error.causes().size() != 1 || !error.causes().front().starts_with(kCodePrefix)) return std::nullopt;
    const std::string_view text = std::string_view(error.causes().front()).substr(kCodePrefix.size());
    int code = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (failure != std::errc() || end == text.data() + text.size() || *end != ':') return std::nullopt;
    return code;
}

// With a connection, the extended code and the message come from its last failure rather than from
// `result_code`; without one, only `result_code` and SQLite's generic text for it are used.
Error sqlite_error(sqlite3* db, int result_code) {
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : result_code;
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result_code);
    return sqlite_error_with_message(message, extended);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // On failure SQLite leaves the handle null, and finalizing a null handle does nothing, so the
    // finalize below needs no check.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return fail(sqlite_error(db, rc));
    }
    return Statement(db, statement);
}

// The moved-from object is left with a null handle, so its destructor finalizes nothing and the
// handle is finalized exactly once.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), statement_(other.statement_) {
    other.statement_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Status Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(statement_, index, value);
    if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
    return {};
}

Status Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so `text` need not outlive
    // this call; the explicit length keeps any NUL bytes inside it.
    const int rc =
        // A null data pointer would bind NULL; an empty text must stay text.
        sqlite3_bind_text64(statement_, index, text.data() != nullptr ? text.data() : "", text.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
    return {};
}

// An empty optional binds SQL NULL; a present one binds as text, even when it is empty.
Status Statement::bind(int index, const std::optional<std::string>& text) {
    if (text) return bind(index, std::string_view(*text));
    const int rc = sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
    return {};
}

// Any code other than ROW or DONE, such as BUSY or INTERRUPT, becomes an error carrying the
// connection's extended code.
Result<bool> Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error(db_, rc));
}

// Steps to the end and drops any rows. sqlite3_changes64 counts the rows of the connection's most
// recent INSERT, UPDATE or DELETE, so the number belongs to this statement only when it is one of
// those.
Result<std::int64_t> Statement::execute() {
    while (true) {
        auto row = step();
        if (!row) return fail(row.error());
        if (!*row) break;
    }
    return sqlite3_changes64(db_);
}

Error Statement::invalid_type(int column) const {
    const char* name = sqlite3_column_name(statement_, column);
    return Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                             storage_class_name(sqlite3_column_type(statement_, column)), column,
                             name != nullptr ? name : ""));
}

// There is no conversion: a REAL 3.0 or a TEXT "3" fails here rather than reading as 3.
Result<std::int64_t> Statement::read_i64(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return fail(invalid_type(column));
    return sqlite3_column_int64(statement_, column);
}

Result<std::int32_t> Statement::read_i32(int column) const {
    auto value = read_i64(column);
    if (!value) return fail(value.error());
    // The range is checked before the cast, so 2147483648 fails instead of wrapping to a negative
    // number.
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        return fail("Integer {} out of range at index {}", *value, column);
    }
    return static_cast<std::int32_t>(*value);
}

Result<bool> Statement::read_bool(int column) const {
    auto value = read_i64(column);
    if (!value) return fail(value.error());
    // Any non-zero integer reads true, 2 included; NULL, text and real values fail in read_i64.
    return *value != 0;
}

Result<std::string> Statement::read_text(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return fail(invalid_type(column));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // sqlite3_column_text is called before sqlite3_column_bytes, the order SQLite documents for
    // getting the text's byte count. The explicit length keeps NUL bytes inside the value.
    std::string text(data != nullptr ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    // SQLite stores whatever bytes it was given as text, so invalid UTF-8 fails here instead of
    // reaching callers.
    if (!is_valid_utf8(text)) {
        return fail("Conversion error from type Text at index: {}, {}", column, describe_utf8_error(text));
    }
    return text;
}

// Returns a view into SQLite's own buffer, with no copy and no UTF-8 check. A null data pointer
// gives an empty view rather than nullopt, because the value is still text.
std::optional<std::string_view> Statement::peek_text(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (data == nullptr) return std::string_view();
    return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

Result<std::optional<std::string>> Statement::read_optional_text(int column) const {
    // SQL NULL gives an empty optional; any other type that is not text still fails through
    // read_text.
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::string>();
    auto text = read_text(column);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

// sqlite3_reset alone keeps the bound values, so sqlite3_clear_bindings is needed to make every
// parameter NULL again.
void Statement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

// The transparent hash lets find take the string_view without building a std::string. The key is
// the text alone, so `db` is used only when the statement is first prepared. A failed prepare
// stores nothing, so the next call tries again.
Result<StatementCache::Lease> StatementCache::get(sqlite3* db, std::string_view sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        auto prepared = Statement::prepare(db, sql);
        if (!prepared) return fail(prepared.error());
        found = statements_.emplace(std::string(sql), std::move(*prepared)).first;
    }
    // The lease points into the map's node, which stays where it is when the map rehashes. Two
    // leases of the same text share one Statement.
    return Lease(found->second);
}

// Example: for "BEGIN; INSERT ...;" the first prepare makes BEGIN and its tail points at " INSERT
// ...;", which is prepared next. When only white space is left after the last semicolon, prepare
// gives a null handle and the loop returns success.
Status run_batch(sqlite3* db, std::string_view sql) {
    while (true) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            return fail(sqlite_error(db, rc));
        }
        sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
        if (raw == nullptr) return {};
        // Each statement is stepped once. A statement that returns rows yields ROW and is
        // finalized with its other rows unread; both ROW and DONE count as success.
        const int step_rc = sqlite3_step(raw);
        sqlite3_finalize(raw);
        if (step_rc != SQLITE_ROW && step_rc != SQLITE_DONE) return fail(sqlite_error(db, step_rc));
    }
}

}  // namespace vesk
