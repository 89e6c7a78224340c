#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "base/error.hpp"

namespace vesk {

// The error of the database library for a failed call on `db`: its message text, with the cause
// "Error code {extended}: {description}".
Error sqlite_error(sqlite3* db, int result_code);
Error sqlite_error_with_message(std::string message, int extended_code);
// The extended result code of an error made by sqlite_error, or nullopt for any other error.
std::optional<int> sqlite_error_code(const Error& error);

// One prepared statement, finalized when it goes out of scope. Parameters are positional from 1,
// columns from 0; the column readers enforce the store's column reading rules.
class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Status bind(int index, std::int64_t value);
    Status bind(int index, std::string_view text);
    Status bind(int index, const std::optional<std::string>& text);

    // Returns true when a row is ready, false when the statement has finished.
    Result<bool> step();
    // Runs a statement for its effect; returns the number of rows it changed.
    Result<std::int64_t> execute();

    Result<std::int64_t> read_i64(int column) const;
    Result<std::int32_t> read_i32(int column) const;
    Result<std::string> read_text(int column) const;
    // The bytes of a text column as stored, unchecked and valid until the next step; nullopt when
    // the value is no text. For scans that must look at many rows without copying each one.
    std::optional<std::string_view> peek_text(int column) const;
    Result<std::optional<std::string>> read_optional_text(int column) const;
    Result<bool> read_bool(int column) const;

    // Makes the statement ready to run again: stepping restarts and every parameter is NULL.
    void reset();

private:
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    Error invalid_type(int column) const;

    sqlite3* db_;
    sqlite3_stmt* statement_;
};

// Prepared statements kept on one connection for reuse, keyed by their text. Not locked: it is
// used only by the holder of the connection lock.
class StatementCache {
public:
    // A cached statement handed out for one use; reset when the lease ends, so a query left
    // part-way keeps no read open.
    class Lease {
    public:
        explicit Lease(Statement& statement) : statement_(&statement) {}
        Lease(Lease&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease() {
            if (statement_ != nullptr) statement_->reset();
        }
        Statement& operator*() const { return *statement_; }
        Statement* operator->() const { return statement_; }

    private:
        Statement* statement_;
    };

    // The statement of `sql` on `db`, prepared on first use.
    Result<Lease> get(sqlite3* db, std::string_view sql);
    // Finalizes every kept statement; REQUIRES: no lease is outstanding.
    void clear() { statements_.clear(); }

private:
    // Looked up by the statement text as given, without copying it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> statements_;
};

// Runs each statement of `sql` in turn: prepared, stepped once, finalized. Stops at the first failure.
Status run_batch(sqlite3* db, std::string_view sql);

}  // namespace vesk
