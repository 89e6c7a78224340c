#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include <sqlite3.h>

#include "base/error.hpp"
#include "graph/statement.hpp"

namespace vesk {

// The code-graph store: one SQLite connection behind one lock. Every operation takes the lock
// for its whole run and releases it before returning; no statement is cached between calls.
class GraphDB {
public:
    // Opens (creating when missing) the database at `path`, applies the connection settings,
    // the schema, the migration and the counter seeds.
    static Result<std::shared_ptr<GraphDB>> open(const std::string& path);

    GraphDB(const GraphDB&) = delete;
    GraphDB& operator=(const GraphDB&) = delete;
    ~GraphDB();

    // Runs `operation(sqlite3*)` under the connection lock. `operation` returns a Result.
    // Fails with "DB mutex poisoned: ..." once an operation has ended abnormally (an exception
    // escaped) while holding the lock; the exception itself is rethrown to the caller.
    template <typename Operation>
    auto with_connection(Operation&& operation) -> std::invoke_result_t<Operation, sqlite3*> {
        std::lock_guard lock(mutex_);
        if (poisoned_) return fail(poisoned_error());
        try {
            return operation(connection_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    explicit GraphDB(sqlite3* connection) : connection_(connection) {}
    Status prepare_schema();
    static Error poisoned_error();

    std::mutex mutex_;
    bool poisoned_ = false;
    sqlite3* connection_;
};

}  // namespace vesk
