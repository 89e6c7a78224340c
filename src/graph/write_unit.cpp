#include "graph/write_unit.hpp"

#include "graph/statement.hpp"

namespace vesk {

namespace {

constexpr std::string_view kBeginOwn = "BEGIN IMMEDIATE";
constexpr std::string_view kCommitOwn = "COMMIT";
constexpr std::string_view kUndoOwn = "ROLLBACK";
constexpr std::string_view kBeginNested = "SAVEPOINT write_unit";
constexpr std::string_view kCommitNested = "RELEASE write_unit";
constexpr std::string_view kUndoNested = "ROLLBACK TO write_unit; RELEASE write_unit";

// A failure can make the database roll back the whole transaction itself; nothing is left to
// undo then, and the failure that caused it is the one worth returning.
void undo(sqlite3* c, bool nested) {
    if (sqlite3_get_autocommit(c) != 0) return;
    (void)run_batch(c, nested ? kUndoNested : kUndoOwn);
}

}  // namespace

Status write_as_one(sqlite3* c, const std::function<Status()>& write) {
    const bool nested = sqlite3_get_autocommit(c) == 0;
    if (auto begun = run_batch(c, nested ? kBeginNested : kBeginOwn); !begun) return begun;
    if (auto written = write(); !written) {
        undo(c, nested);
        return written;
    }
    if (auto committed = run_batch(c, nested ? kCommitNested : kCommitOwn); !committed) {
        undo(c, nested);
        return committed;
    }
    return {};
}

}  // namespace vesk
