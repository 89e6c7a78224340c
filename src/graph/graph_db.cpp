#include "graph/graph_db.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "base/fs.hpp"
#include "base/logger.hpp"
#include "base/thread.hpp"
#include "graph/connection_defences.hpp"
#include "graph/id_headroom.hpp"
#include "graph/name_indexes.hpp"
#include "graph/schema_check.hpp"

namespace vesk {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};
// How long a connection that finds the write lock taken waits before it asks again. SQLite's own
// handler waits up to a tenth of a second, which a writer in another process can fill with
// several of its groups.
constexpr std::chrono::milliseconds kBusyRetryPause{1};

// A full scan of a large index reads far more pages than SQLite's default 2 MiB cache holds;
// mapping the file lets the scans read pages in place instead of copying them. The cache then
// serves the writes, whose pages it keeps until they are committed: 8 MiB indexes as fast as
// 64 MiB did and leaves that much more room beside a large file's syntax tree.
constexpr std::string_view kSettingsBatch =
    "PRAGMA journal_mode=WAL;\nPRAGMA busy_timeout=5000;\nPRAGMA mmap_size=268435456;\nPRAGMA cache_size=-8192;";

constexpr std::string_view kSchemaBatch = R"(
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    hash TEXT NOT NULL,
    language TEXT NOT NULL,
    last_indexed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS nodes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    line INTEGER NOT NULL,
    col INTEGER NOT NULL,
    scope TEXT,
    is_exported INTEGER DEFAULT 0,
    signature TEXT,
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS edges (
    from_id INTEGER NOT NULL,
    to_id INTEGER NOT NULL,
    kind TEXT NOT NULL,
    PRIMARY KEY (from_id, to_id, kind),
    FOREIGN KEY (from_id) REFERENCES nodes(id) ON DELETE CASCADE,
    FOREIGN KEY (to_id) REFERENCES nodes(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS metadata (
    key TEXT PRIMARY KEY,
    value TEXT
);

CREATE TABLE IF NOT EXISTS unresolved_refs (
    from_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    PRIMARY KEY (from_id, name, kind),
    FOREIGN KEY (from_id) REFERENCES nodes(id) ON DELETE CASCADE
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS stale_names (
    name TEXT PRIMARY KEY
) WITHOUT ROWID;

CREATE INDEX IF NOT EXISTS idx_files_path ON files(path);
CREATE INDEX IF NOT EXISTS idx_nodes_file_id ON nodes(file_id);
CREATE INDEX IF NOT EXISTS idx_nodes_kind ON nodes(kind);
CREATE INDEX IF NOT EXISTS idx_edges_from ON edges(from_id);
CREATE INDEX IF NOT EXISTS idx_edges_to ON edges(to_id);
)";

constexpr std::string_view kMigrationGuard =
    "SELECT COUNT(*) FROM pragma_table_info('files') WHERE name='char_count'";
constexpr std::string_view kMigration = "ALTER TABLE files ADD COLUMN char_count INTEGER NOT NULL DEFAULT 0;";
constexpr std::string_view kSeed = "INSERT OR IGNORE INTO metadata (key, value) VALUES (?, ?)";
// An index written before unresolved references were kept has edges but no record of the
// references that found no target; the first pass resolves every file's references once more.
constexpr std::string_view kMarkUnrecorded =
    "INSERT OR REPLACE INTO metadata (key, value) VALUES ('references_unrecorded', '1')";

Result<std::int64_t> read_migration_guard(sqlite3* db) {
    auto statement = Statement::prepare(db, kMigrationGuard);
    if (!statement) return fail("Migration guard query failed: {}", statement.error().message());
    auto row = statement->step();
    if (!row) return fail("Migration guard query failed: {}", row.error().message());
    if (!*row) return fail("Migration guard query failed: Query returned no rows");
    auto count = statement->read_i64(0);
    if (!count) return fail("Migration guard query failed: {}", count.error().message());
    return *count;
}

// Switching a new database to the write-ahead log takes an exclusive lock without calling the
// busy handler, so a second process opening the same file at that moment is refused at once.
// It waits here instead, as long as the busy timeout lets any other statement wait.
Status run_settings_batch(sqlite3* db) {
    const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    while (true) {
        auto done = run_batch(db, kSettingsBatch);
        if (done || (sqlite3_errcode(db) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return done;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Another process opening the same file may add the column between our check and our ALTER;
// the column being there afterwards is all the migration asks for.
Status add_char_count_column(sqlite3* db) {
    auto count = read_migration_guard(db);
    if (!count) return fail(count.error());
    if (*count >= 1) return {};
    auto added = run_batch(db, kMigration);
    if (added) return added;
    auto recheck = read_migration_guard(db);
    if (recheck && *recheck >= 1) return {};
    return added;
}

// Every table and index of the store, as this daemon creates them and as it brings an older
// layout up to date, and the mark of an index whose files were stored without their unresolved
// references. The objects this leaves on an empty database, and those of the older layout, are
// the only ones an index database may hold, each as it is defined here; a table or index added
// here is accepted in an existing file too, where it is then created.
Status create_schema(sqlite3* db) {
    auto had_files = has_table(db, "files");
    if (!had_files) return fail(had_files.error());
    auto had_references = has_table(db, "unresolved_refs");
    if (!had_references) return fail(had_references.error());
    if (auto done = run_batch(db, kSchemaBatch); !done) return done;
    if (auto done = create_name_indexes(db); !done) return done;
    if (auto done = add_char_count_column(db); !done) return done;
    if (*had_files && !*had_references) return run_batch(db, kMarkUnrecorded);
    return {};
}

// The layout of the daemons before the migration: a files table without its char_count column.
// Every other object they made is made today as they made it; one they did not make yet is
// simply missing, which the schema batch mends.
Status create_older_layout(sqlite3* db) {
    if (auto done = run_batch(db, kSchemaBatch); !done) return done;
    return create_name_indexes(db);
}

// The tables whose ids are never reused: SQLite counts them in sqlite_sequence.
constexpr std::string_view kCountedTables[] = {"files", "nodes"};

Status refuse_objects_of_others(sqlite3* db) {
    std::vector<SchemaObject> accepted;
    for (const auto& create : {create_schema, create_older_layout}) {
        auto objects = objects_created_by(create);
        if (!objects) return fail(objects.error());
        accepted.insert(accepted.end(), objects->begin(), objects->end());
    }
    if (auto checked = refuse_unknown_objects(db, accepted); !checked) return checked;
    return refuse_used_up_ids(db, kCountedTables);
}

Status seed_metadata(sqlite3* db) {
    static constexpr std::pair<std::string_view, std::string_view> kSeeds[] = {
        {"tokens_sent", "0"}, {"tokens_saved", "0"}, {"queries_count", "0"}, {"version", "2"}};
    for (const auto& [key, value] : kSeeds) {
        auto statement = Statement::prepare(db, kSeed);
        if (!statement) return fail(statement.error());
        if (auto bound = statement->bind(1, key); !bound) return bound;
        if (auto bound = statement->bind(2, value); !bound) return bound;
        if (auto done = statement->execute(); !done) return fail(done.error());
    }
    return {};
}

// SQLite counts every allocation under one process-wide lock, on which readers scanning at the
// same time queue; nothing here reads the counts. The switch is refused once the library has
// started, so it is made before the first connection opens.
void stop_allocation_counting() {
    static const int switched = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)switched;
}

constexpr std::string_view kInMemory = ":memory:";
// The files the library and the write turns keep beside the database, named by their suffixes.
constexpr std::string_view kWritersSuffix = "-writers";
constexpr std::string_view kCompanionSuffixes[] = {"", "-wal", "-shm", "-journal", kWritersSuffix};

// A path that begins with "file:" would be read as a URI naming some other file.
std::string guard_uri_path(const std::string& path) {
    return path.starts_with("file:") ? "./" + path : path;
}

// SQLite checkpoints the log from the commit that takes it past this many pages: it copies
// them into the database file and syncs it, which takes longer than a request should wait.
constexpr int kCheckpointFrames = 1000;

// A file that is not a database, or one with a damaged page, is met first by the statements that
// prepare it. The library's message alone names neither the file nor the way out; the log and
// shared-memory files must go with it, or the library would replay the old log into a new file.
Error explain_damage(const Error& error, const std::string& shown_path) {
    const int code = sqlite_error_code(error).value_or(SQLITE_OK) & 0xff;
    if (code != SQLITE_CORRUPT && code != SQLITE_NOTADB) return error;
    return Error(fmt::format("Index database {} cannot be read ({}): delete it and its -wal and -shm files to "
                             "index the workspace afresh",
                             shown_path, error.message()),
                 error.causes());
}

}  // namespace

int GraphDB::on_commit(void* self, sqlite3* c, const char* database, int frames) {
    auto* db = static_cast<GraphDB*>(self);
    if (frames < kCheckpointFrames) return SQLITE_OK;
    // While a pass writes, most commits are a request's, which would then pay for the
    // checkpoint; the pass's own thread makes it instead, between two of its groups.
    if (db->groups_.load() > 0) {
        db->checkpoint_due_ = true;
    } else {
        (void)sqlite3_wal_checkpoint(c, database);
    }
    return SQLITE_OK;
}

int GraphDB::on_busy(void* self, int attempts) {
    auto* db = static_cast<GraphDB*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempts == 0) db->busy_since_ = now;
    if (now - db->busy_since_ >= kBusyTimeout || db->stop_.due()) return 0;
    db->turns_.mark_waiting();
    std::this_thread::sleep_for(kBusyRetryPause);
    return 1;
}

// Under the lock, with no group open: the next group's transaction starts the log afresh once
// it has all been copied.
void GraphDB::checkpoint_if_due() {
    if (!checkpoint_due_) return;
    checkpoint_due_ = false;
    (void)sqlite3_wal_checkpoint(connection_, "main");
}

Error GraphDB::poisoned_error() {
    return Error("DB mutex poisoned: poisoned lock: another task failed inside");
}

Result<std::shared_ptr<GraphDB>> GraphDB::connect(const std::string& sqlite_path, const std::string& shown_path,
                                                  int extra_flags, WriteTurns turns) {
    stop_allocation_counting();
    sqlite3* connection = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | extra_flags;
    const int rc = sqlite3_open_v2(guard_uri_path(sqlite_path).c_str(), &connection, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error error = connection != nullptr ? sqlite_error(connection, rc) : sqlite_error(nullptr, rc);
        sqlite3_close(connection);
        return fail(Error(fmt::format("{}: {}", error.message(), shown_path), error.causes()));
    }
    sqlite3_extended_result_codes(connection, 1);
    if (auto defended = turn_on_defences(connection); !defended) {
        sqlite3_close(connection);
        return fail(defended.error());
    }
    sqlite3_busy_timeout(connection, static_cast<int>(kBusyTimeout.count()));
    std::shared_ptr<GraphDB> db(new GraphDB(connection));
    db->stop_.watch(connection);
    db->turns_ = std::move(turns);
    if (auto prepared = db->prepare_schema(); !prepared) return fail(explain_damage(prepared.error(), shown_path));
    // In place of the library's own checkpoint after a commit, which is the same but for passes.
    sqlite3_wal_hook(connection, &GraphDB::on_commit, db.get());
    return db;
}

Result<std::shared_ptr<GraphDB>> GraphDB::open(const std::string& path) {
    if (path == kInMemory) return connect(path, path, 0, WriteTurns());
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto folder = OpenFolder::open(filesystem_root(parent_of(path)), false);
    // Where there is no folder to open, the library says why the file cannot be opened.
    if (!folder) return connect(path, path, SQLITE_OPEN_NOFOLLOW, WriteTurns());
    return open_in(*folder, name);
}

Result<std::shared_ptr<GraphDB>> GraphDB::open_in(const OpenFolder& folder, const std::string& name) {
    for (std::string_view suffix : kCompanionSuffixes) {
        if (auto regular = folder.check_regular_if_present(name + std::string(suffix)); !regular) {
            return fail(regular.error());
        }
    }
    // The library opens its files by path and derives the log's and the journal's paths from the
    // database's. The folder's own canonical path holds no link, so refusing every link on the
    // way (which the library does for each of its files) refuses only what was put in the folder.
    const std::string sqlite_path = join_path(folder.canonical_path(), name);
    return connect(sqlite_path, folder.path_of(name), SQLITE_OPEN_NOFOLLOW,
                   WriteTurns(folder, name + std::string(kWritersSuffix)));
}

GraphDB::~GraphDB() {
    cache_.clear();
    sqlite3_close_v2(connection_);
    sqlite3_close_v2(snapshot_);
    for (sqlite3* reader : readers_) sqlite3_close_v2(reader);
}

namespace {

// A second connection to the file `connection` has open, for reads only; nullptr when the
// database has no file of its own. It does not map the file as the main connection does: a
// connection drops its map and its cache whenever another has committed since its last read,
// as every request does with its counters, so a map would only be rebuilt for each read.
Result<sqlite3*> open_reader(sqlite3* connection, StatementStop& stop) {
    const char* file = sqlite3_db_filename(connection, "main");
    if (file == nullptr || *file == '\0') return nullptr;
    sqlite3* reader = nullptr;
    const int rc =
        sqlite3_open_v2(file, &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        Error error = sqlite_error(reader, rc);
        sqlite3_close(reader);
        return fail(error);
    }
    sqlite3_extended_result_codes(reader, 1);
    if (auto defended = turn_on_defences(reader); !defended) {
        sqlite3_close(reader);
        return fail(defended.error());
    }
    sqlite3_busy_timeout(reader, static_cast<int>(kBusyTimeout.count()));
    stop.watch(reader);
    return reader;
}

}  // namespace

Result<sqlite3*> GraphDB::snapshot_connection() {
    if (snapshot_opened_) return snapshot_;
    auto reader = open_reader(connection_, stop_);
    if (!reader) return fail(reader.error());
    snapshot_opened_ = true;
    snapshot_ = *reader;
    return snapshot_;
}

Result<std::vector<sqlite3*>> GraphDB::parallel_readers(std::size_t count) {
    while (readers_.size() < count) {
        auto reader = open_reader(connection_, stop_);
        if (!reader) return fail(reader.error());
        if (*reader == nullptr) return std::vector<sqlite3*>();
        readers_.push_back(*reader);
    }
    return std::vector<sqlite3*>(readers_.begin(), readers_.begin() + static_cast<std::ptrdiff_t>(count));
}

Status GraphDB::read_in_parallel(std::size_t parts, std::size_t readers,
                                 const std::function<Status(sqlite3*, std::size_t)>& read) {
    if (auto committed = commit_group_of_this_thread(); !committed) return committed;
    std::lock_guard readers_lock(readers_mutex_);
    auto connections = parallel_readers(std::clamp<std::size_t>(readers, 1, std::max<std::size_t>(parts, 1)));
    if (!connections) return fail(connections.error());
    if (connections->empty()) {
        return with_connection([&](sqlite3* c) -> Status {
            for (std::size_t part = 0; part < parts; ++part) {
                if (auto done = read(c, part); !done) return done;
            }
            return {};
        });
    }
    // As for any request, what another thread's group holds is committed first, so every part sees it.
    if (Status entered = with_connection([](sqlite3*) { return Status(); }); !entered) return entered;
    std::vector<Status> outcomes(parts);
    std::vector<std::exception_ptr> faults(parts);
    std::atomic<std::size_t> next_part{0};
    const auto take_parts = [&](sqlite3* connection) {
        for (std::size_t part = next_part++; part < parts; part = next_part++) {
            try {
                outcomes[part] = read(connection, part);
            } catch (...) {
                faults[part] = std::current_exception();
            }
        }
    };
    {
        // This thread reads too, so the parts of readers the system refused a thread are still read.
        std::atomic<std::size_t> next_reader{1};
        const std::vector<Thread> threads = start_threads(
            connections->size() - 1, [&] { take_parts((*connections)[next_reader++]); }, "store readers",
            log::kTargetDaemon);
        take_parts(connections->front());
    }
    for (const auto& fault : faults) {
        if (fault) std::rethrow_exception(fault);
    }
    for (auto& outcome : outcomes) {
        if (!outcome) return outcome;
    }
    return {};
}

namespace {

// The write group of the calling thread, if it has one; a thread works on one store at a time.
thread_local WriteGroup* this_thread_group = nullptr;

// How long an indexing thread waits between looks at whether a request still waits for the lock.
constexpr auto kHandOverPause = std::chrono::microseconds(50);

}  // namespace

WriteGroup* GraphDB::group_of_this_thread() const {
    WriteGroup* group = this_thread_group;
    return group != nullptr && &group->db_ == this ? group : nullptr;
}

std::unique_lock<std::mutex> GraphDB::take_lock() {
    waiting_.fetch_add(1);
    std::unique_lock lock(mutex_);
    waiting_.fetch_sub(1);
    return lock;
}

// A plain mutex lets a thread that releases it take it straight back; an indexing thread storing
// file after file would keep a request out for as long as it likes. The database's write lock is
// the same between processes. A connection marked as waiting retries within a millisecond, so it
// is given a group's age to take the lock before this group begins anyway: one that is stopped,
// or waits for a third writer, holds the pass up by no more than that.
void GraphDB::yield_to_waiting_writers(const WriteGroup& group) const {
    while (waiting_.load() > 0) std::this_thread::sleep_for(kHandOverPause);
    if (open_group_.load() == &group) return;
    const auto deadline = std::chrono::steady_clock::now() + group.limits_.age;
    while (turns_.anyone_waiting() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kHandOverPause);
    }
}

void GraphDB::enter(WriteGroup* group) {
    if (open_group_ != nullptr && open_group_ != group) commit_open_group();
    if (group == nullptr || open_group_ != nullptr) return;
    checkpoint_if_due();
    // IMMEDIATE takes the write lock now (waiting out another process within the busy timeout),
    // so no statement of the group can meet a snapshot that another process made stale.
    if (!run_batch(connection_, "BEGIN IMMEDIATE")) return;  // the statements then commit one by one
    open_group_.store(group);
    group->files_in_transaction_ = 0;
    group->opened_at_ = std::chrono::steady_clock::now();
}

void GraphDB::leave(WriteGroup* group) {
    turns_.withdraw();
    // A full disk or an I/O error can make the database roll the whole transaction back.
    if (WriteGroup* open = open_group_.load(); open != nullptr && sqlite3_get_autocommit(connection_) != 0) {
        if (!open->commit_failure_) {
            open->commit_failure_ = sqlite_error_with_message("The database rolled back a group of index writes",
                                                              sqlite3_extended_errcode(connection_));
        }
        open_group_.store(nullptr);
    }
    if (group == nullptr || open_group_ != group) return;
    const bool due = group->finished_ || group->files_in_transaction_ >= group->limits_.files ||
                     std::chrono::steady_clock::now() - group->opened_at_ >= group->limits_.age;
    if (due) commit_open_group();
}

void GraphDB::commit_open_group() {
    WriteGroup* group = open_group_.exchange(nullptr);
    auto committed = run_batch(connection_, "COMMIT");
    if (committed) return;
    // Left open, the failed transaction would swallow the next statements of whoever comes next.
    if (sqlite3_get_autocommit(connection_) == 0) (void)run_batch(connection_, "ROLLBACK");
    log::warn(log::kTargetIndexer, "Failed to commit index writes: {}", committed.error().message());
    if (!group->commit_failure_) group->commit_failure_ = committed.error();
}

Status GraphDB::commit_group_of_this_thread() {
    WriteGroup* group = group_of_this_thread();
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(poisoned_error());
    if (group == nullptr) return {};
    if (open_group_ == group) commit_open_group();
    if (group->commit_failure_) return fail(*group->commit_failure_);
    return {};
}

WriteGroup::WriteGroup(GraphDB& db, GroupLimits limits)
    : db_(db), limits_(limits) {
    this_thread_group = this;
    ++db_.groups_;
}

WriteGroup::~WriteGroup() { (void)finish(); }

// Only the group's own thread reads or writes the count; the commit it makes due happens on the
// way out of the group's next store operation, or when the group ends.
void WriteGroup::file_done() { ++files_in_transaction_; }

// Only this group's thread opens its transaction and sets the time, so it reads both without the lock.
std::optional<std::chrono::steady_clock::time_point> WriteGroup::open_until() const {
    if (db_.open_group_.load() != this) return std::nullopt;
    return opened_at_ + limits_.age;
}

Status WriteGroup::commit() { return db_.commit_group_of_this_thread(); }

Status WriteGroup::finish() {
    if (!finished_) {
        finished_ = true;
        {
            // Closing the daemon must keep what was stored, even past a fault that poisoned the lock.
            std::lock_guard lock(db_.mutex_);
            if (db_.open_group_ == this) db_.commit_open_group();
            if (--db_.groups_ == 0) db_.checkpoint_if_due();
        }
        if (this_thread_group == this) this_thread_group = nullptr;
    }
    if (commit_failure_) return fail(*commit_failure_);
    return {};
}

Status GraphDB::prepare_schema() {
    return with_connection([this](sqlite3* db) -> Status {
        if (auto done = run_batch(db, "PRAGMA foreign_keys=ON;"); !done) return done;
        if (auto done = run_settings_batch(db); !done) return done;
        // In place of the handler the busy timeout set, with the same bound; from here on every
        // statement waits for the write lock as a writer that takes turns.
        sqlite3_busy_handler(db, &GraphDB::on_busy, this);
        // Before the first statement that writes, which could set off a trigger of the file's own.
        if (auto checked = refuse_objects_of_others(db); !checked) return checked;
        if (auto done = create_schema(db); !done) return done;
        return seed_metadata(db);
    });
}

}  // namespace vesk
