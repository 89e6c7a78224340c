/*
 * Cuts SQLite statements short once a stop is requested and its grace has passed. watch installs a
 * progress handler, and request fixes the deadline that due() checks.
 */
#include "graph/statement_stop.hpp"

namespace vesk {

namespace {

// The machine's steps between two looks at the clock: a few microseconds of work.
constexpr int kStepsBetweenLooks = 1000;

}  // namespace

void StatementStop::watch(sqlite3* connection) {
    // SQLite calls on_progress every kStepsBetweenLooks steps of its machine; a non-zero return
    // interrupts the running statement.
    sqlite3_progress_handler(connection, kStepsBetweenLooks, &StatementStop::on_progress, this);
}

void StatementStop::request() {
    const auto deadline = (std::chrono::steady_clock::now() + kGrace).time_since_epoch().count();
    auto unset = std::chrono::steady_clock::duration::max().count();
    // The exchange succeeds only while the deadline is unset, so the first request fixes it.
    deadline_.compare_exchange_strong(unset, deadline);
}

bool StatementStop::due() const {
    const auto deadline = deadline_.load(std::memory_order_relaxed);
    if (deadline == std::chrono::steady_clock::duration::max().count()) return false;
    return std::chrono::steady_clock::now().time_since_epoch().count() >= deadline;
}

int StatementStop::on_progress(void* self) { return static_cast<const StatementStop*>(self)->due() ? 1 : 0; }

}  // namespace vesk
