#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/error.hpp"
#include "base/open_folder.hpp"
#include "graph/node_changes.hpp"
#include "graph/request_writes.hpp"
#include "graph/running_passes.hpp"
#include "graph/statement.hpp"
#include "graph/statement_stop.hpp"
#include "graph/write_turns.hpp"

namespace vesk {

class WriteGroup;

// The code-graph store: one SQLite connection behind one lock. Every operation takes the lock
// for its whole run and releases it before returning.
//
// Write groups: a thread that holds a WriteGroup (an indexing pass, indexFile) has its
// statements run inside one open transaction, committed every few files, when the group ends,
// or as soon as any other thread takes the lock: whoever enters while another thread's group is
// open commits that group before running anything. So a request never sees, joins or loses an
// uncommitted group, and its own writes always commit on their own. A statement that fails inside
// a group undoes only itself; the group is committed as usual.
//
// The group's transaction holds the database's write lock, which other processes wait for; it is
// never held for longer than a group's age, and a group about to begin lets the connections
// that other processes have kept waiting go first (WriteTurns), so they wait about as long as a
// request of this process does.
class GraphDB {
public:
    // Opens (creating when missing) the database at `path`, applies the connection settings,
    // the schema, the migration and the counter seeds. ":memory:" gives a database in memory;
    // any other path is opened as open_in does, in the folder above it taken as given. A database
    // that holds a table, index, view or trigger this daemon does not create is refused before
    // anything is written to it.
    static Result<std::shared_ptr<GraphDB>> open(const std::string& path);

    // Opens the database `name` of `folder` as open does, never through a link: the database, its
    // log and journal files and the writers' file beside it must each be missing or a regular
    // file of `folder`; otherwise it fails with "Refused <path>: it is <kind>, not a regular file".
    static Result<std::shared_ptr<GraphDB>> open_in(const OpenFolder& folder, const std::string& name);

    GraphDB(const GraphDB&) = delete;
    GraphDB& operator=(const GraphDB&) = delete;
    ~GraphDB();

    // Runs `operation(sqlite3*)`, or `operation(sqlite3*, StatementCache&)` for statements kept
    // for reuse, under the connection lock. `operation` returns a Result. Fails with "DB mutex
    // poisoned: ..." once an operation has ended abnormally (an exception escaped) while holding
    // the lock; the exception itself is rethrown to the caller.
    template <typename Operation>
    auto with_connection(Operation&& operation) {
        WriteGroup* group = group_of_this_thread();
        if (group != nullptr) yield_to_waiting_writers(*group);
        std::unique_lock lock = take_lock();
        using Outcome = decltype(invoke(operation));
        if (poisoned_) return Outcome(fail(poisoned_error()));
        enter(group);
        try {
            Outcome outcome = invoke(operation);
            leave(group);
            return outcome;
        } catch (...) {
            poisoned_ = true;
            turns_.withdraw();
            throw;
        }
    }

    // Runs `operation(sqlite3*)` on a read-only connection of its own, which sees what is committed
    // and never holds the connection lock: a long read there keeps no request waiting. The
    // calling thread's write group is committed first, so the read sees what that thread wrote;
    // like with_connection it fails once the lock is poisoned.
    // A database without a file of its own (in memory) has no second connection: `operation`
    // then runs as with_connection would run it.
    template <typename Operation>
    auto with_committed_snapshot(Operation&& operation) -> decltype(operation(std::declval<sqlite3*>())) {
        using Outcome = decltype(operation(std::declval<sqlite3*>()));
        if (auto committed = commit_group_of_this_thread(); !committed) return Outcome(fail(committed.error()));
        std::lock_guard lock(snapshot_mutex_);
        auto snapshot = snapshot_connection();
        if (!snapshot) return Outcome(fail(snapshot.error()));
        if (*snapshot == nullptr) return with_connection([&](sqlite3* c) { return operation(c); });
        return operation(*snapshot);
    }

    // Runs `read(connection, part)` for every part below `parts`, on up to `readers` threads at
    // once (the calling thread is one of them), each with a read-only connection of its own. A
    // thread that is free takes the next part not yet taken, so parts start in part order. Each
    // part reads what is committed when its statements run; what another thread's open group
    // holds is committed first, as any request commits it. Fails with the first failing part's
    // error in part order once all have ended; like with_connection it fails once the lock is
    // poisoned. A database without a file of its own runs the parts one after another on its
    // one connection, under one hold of the lock.
    Status read_in_parallel(std::size_t parts, std::size_t readers,
                            const std::function<Status(sqlite3*, std::size_t)>& read);

    // The node changes heard by listeners. REQUIRES: the connection lock (inside with_connection).
    NodeChangeLog& node_changes() { return node_changes_; }

    // The passes running on this store in this process; owns its lock.
    RunningPasses& running_passes() { return running_passes_; }

    // For the daemon that is stopping, from any thread: every statement on the store's
    // connections, running or still to come, ends within StatementStop::kGrace.
    void stop_statements() { stop_.request(); }

    // The paths this process's requests wrote while a pass watched; owns its lock.
    RequestWrites& request_writes() { return request_writes_; }

private:
    friend class WriteGroup;

    explicit GraphDB(sqlite3* connection) : connection_(connection) {}
    Status prepare_schema();
    static Error poisoned_error();

    // Opens `sqlite_path` with the open flags and `extra_flags`; `shown_path` names the file in
    // errors. The connection takes its turns at the write lock through `turns`.
    static Result<std::shared_ptr<GraphDB>> connect(const std::string& sqlite_path, const std::string& shown_path,
                                                    int extra_flags, WriteTurns turns);

    template <typename Operation>
    auto invoke(Operation& operation) {
        if constexpr (std::is_invocable_v<Operation&, sqlite3*, StatementCache&>) {
            return operation(connection_, cache_);
        } else {
            return operation(connection_);
        }
    }

    std::unique_lock<std::mutex> take_lock();
    // Before a statement of `group`'s thread: lets requests of this process go first, and other
    // processes' connections waiting for the write lock too when the group is about to begin.
    void yield_to_waiting_writers(const WriteGroup& group) const;
    WriteGroup* group_of_this_thread() const;
    // Under the lock: commits another thread's open group; opens the caller's own when it has one.
    void enter(WriteGroup* group);
    // Under the lock: notes a group the database rolled back itself; commits the caller's group
    // when due; ends this connection's turn as a waiting writer.
    void leave(WriteGroup* group);
    void commit_open_group();
    Status commit_group_of_this_thread();
    // Under the snapshot lock: the read-only connection, opened on first use; nullptr when the
    // database has no file to open twice.
    Result<sqlite3*> snapshot_connection();
    // After each commit on the connection, with the log's size in pages.
    static int on_commit(void* self, sqlite3* c, const char* database, int frames);
    // SQLite's busy handler for the connection, with the busy timeout's bound: marks the
    // connection as a waiting writer and retries often, so it takes the lock soon after a turn.
    static int on_busy(void* self, int attempts);
    void checkpoint_if_due();
    // Under the readers' lock: `count` read-only connections, opened as they are first needed;
    // empty when the database has no file to open again.
    Result<std::vector<sqlite3*>> parallel_readers(std::size_t count);

    std::mutex mutex_;
    bool poisoned_ = false;
    sqlite3* connection_;
    StatementCache cache_;
    // Threads blocked on the lock; a thread with a write group lets them go first.
    std::atomic<int> waiting_{0};
    // The group whose transaction is open; changed under the lock. Its own thread may read it
    // without: only that thread opens it, so "not open" stays true until it opens it itself.
    std::atomic<WriteGroup*> open_group_ = nullptr;
    WriteTurns turns_;                                // under the lock, but for looking
    std::chrono::steady_clock::time_point busy_since_;  // under the lock

    std::mutex snapshot_mutex_;
    bool snapshot_opened_ = false;  // under the snapshot lock
    sqlite3* snapshot_ = nullptr;   // under the snapshot lock

    std::mutex readers_mutex_;
    std::vector<sqlite3*> readers_;  // under the readers' lock

    std::atomic<int> groups_{0};               // write groups not yet finished
    bool checkpoint_due_ = false;              // under the lock

    NodeChangeLog node_changes_;  // under the lock
    RunningPasses running_passes_;
    StatementStop stop_;
    RequestWrites request_writes_;
};

// How often a write group commits: after this many files, or once its transaction is this old.
// A commit costs one sync of the log (a millisecond or so here), negligible beside a twentieth
// of a second of work. A request that comes while a group is open commits it and writes out
// what it holds, so the age bounds that wait as well as what a crash loses; a second process
// that wants to write waits for no more than that age either, as the group holds the write lock
// no longer and then lets it go first.
struct GroupLimits {
    std::size_t files = 256;
    std::chrono::milliseconds age{50};
};

// Groups the store writes of the calling thread into transactions for its lifetime (see
// GraphDB). Ending the group commits what it holds. REQUIRES: one group per thread at a time,
// ended on the thread that made it.
class WriteGroup {
public:
    explicit WriteGroup(GraphDB& db, GroupLimits limits = {});
    ~WriteGroup();
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;

    // Counts one file as done; the group commits once its limits are reached.
    void file_done();
    // While the group has a transaction open: the moment it is due to commit by its age.
    std::optional<std::chrono::steady_clock::time_point> open_until() const;
    // Commits what the group holds now, ahead of a wait that keeps it from writing; the group
    // goes on with its next write. Returns the first failure of a commit of this group.
    Status commit();
    // Commits what the group holds and stops grouping. Returns the first failure of a commit of
    // this group (its writes are then lost, as in a crash).
    Status finish();

private:
    friend class GraphDB;

    GraphDB& db_;
    GroupLimits limits_;
    bool finished_ = false;
    std::size_t files_in_transaction_ = 0;
    std::chrono::steady_clock::time_point opened_at_;
    std::optional<Error> commit_failure_;
};

}  // namespace vesk
