/*
 * Runs test SQL on a workspace's .vesk/index.db from a separate read-write connection. Failures
 * show up as gtest assertion failures.
 */
#include "support/index_beside_daemon.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace vesk::testing {

void run_on_index(const TempWorkspace& workspace, const std::string& sql) {
    sqlite3* db = nullptr;
    const std::string path = (workspace.path() / ".vesk" / "index.db").string();
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Retries for up to ten seconds while the daemon holds a lock, rather than failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string error = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(code, SQLITE_OK) << sql << ": " << error;
}

}  // namespace vesk::testing
