/*
 * Checks what happens once a with_connection callback has thrown. Each store operation listed,
 * reads and writes alike, then fails with one poisoned-lock message and runs nothing against the
 * database. The poisoning lives only in the open GraphDB: a new one opened on the same file reads
 * the row written before. poison() is how each test reaches that state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "graph/counters.hpp"
#include "graph/edge_queries.hpp"
#include "graph/file_queries.hpp"
#include "graph/indexing_queries.hpp"
#include "graph/node_queries.hpp"
#include "store_fixture.hpp"

namespace vesk {
namespace {

using testing::value_of;
using testing::error_message;

class PoisonedLockTest : public testing::StoreTest {
protected:
    // The exception must propagate out of with_connection. What it leaves behind is the poisoned
    // lock the tests rely on.
    void poison() {
        EXPECT_THROW(db().with_connection([](sqlite3*) -> Status { throw std::runtime_error("fault"); }),
                     std::runtime_error);
    }
};

TEST_F(PoisonedLockTest, EveryOperationFailsOnceTheLockIsPoisoned) {
    // A stored row with id 1 means lookups such as get_file_id(db, "a.rs") would succeed if they
    // ran, so their failure comes from the lock alone.
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a.rs', 'h', 'rust');");
    poison();
    // Each entry turns an operation's result into its error message, so all of them can be checked
    // against one string.
    const std::pair<const char*, std::function<std::string(GraphDB&)>> operations[] = {
        {"get_all_files", [](GraphDB& db) { return error_message(get_all_files(db)); }},
        {"remove_file", [](GraphDB& db) { return error_message(remove_file(db, "a.rs")); }},
        {"get_file_hashes", [](GraphDB& db) { return error_message(get_file_hashes(db)); }},
        {"get_file_id", [](GraphDB& db) { return error_message(get_file_id(db, "a.rs")); }},
        {"get_file_path", [](GraphDB& db) { return error_message(get_file_path(db, 1)); }},
        {"find_nodes_by_name", [](GraphDB& db) { return error_message(find_nodes_by_name(db, "f")); }},
        {"find_nodes_by_name in file", [](GraphDB& db) { return error_message(find_nodes_by_name(db, "f", 1)); }},
        {"get_symbol_counts", [](GraphDB& db) { return error_message(get_symbol_counts(db)); }},
        {"search_symbols", [](GraphDB& db) { return error_message(search_symbols(db, "f", 10)); }},
        {"get_file_nodes", [](GraphDB& db) { return error_message(get_file_nodes(db, 1)); }},
        {"get_symbol_index", [](GraphDB& db) { return error_message(get_symbol_index(db)); }},
        {"get_committed_symbol_index", [](GraphDB& db) { return error_message(get_committed_symbol_index(db)); }},
        {"for_each_symbol", [](GraphDB& db) { return error_message(for_each_symbol(db, [](SymbolHit&&) {})); }},
        {"get_node_dependents", [](GraphDB& db) { return error_message(get_node_dependents(db, 1)); }},
        {"get_node_dependencies", [](GraphDB& db) { return error_message(get_node_dependencies(db, 1)); }},
        {"get_token_stats", [](GraphDB& db) { return error_message(get_token_stats(db)); }},
        {"record_tool_call", [](GraphDB& db) { return error_message(record_tool_call(db, 1, 1)); }},
        {"get_index_counts", [](GraphDB& db) { return error_message(get_index_counts(db)); }},
    };
    for (const auto& [name, run] : operations) {
        // The full message is fixed, not only its prefix, and it is the same for every operation
        // listed.
        EXPECT_EQ(run(db()), "DB mutex poisoned: poisoned lock: another task failed inside") << name;
    }
}

TEST_F(PoisonedLockTest, PoisoningLeavesTheDatabaseIntact) {
    exec("INSERT INTO files (id, path, hash, language) VALUES (1, 'a.rs', 'h', 'rust');");
    poison();
    // The poisoned handle is closed before the reopen, so the new GraphDB starts with an
    // unpoisoned lock and reads the row written before poisoning.
    db_.reset();
    auto reopened = GraphDB::open(db_path());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(value_of(get_file_id(**reopened, "a.rs")), std::optional<std::int64_t>(1));
}

}  // namespace
}  // namespace vesk
