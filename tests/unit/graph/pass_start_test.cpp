/*
 * Tests that a PassStart taken when an indexing pass begins keeps the pass from overwriting or
 * removing a path that another writer touched after that moment. Each parameterised case runs one
 * writer between PassStart::take and store_file_rows. The writer is either a request in this
 * process noting the path through request_writes, or another process writing the file with
 * run_raw_sql. The store then either takes the pass's rows or reports superseded and leaves files
 * and nodes as they were. The other tests apply the same rule to PassStart::remove_file and show
 * that notes made before take are not counted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "graph/indexing_queries.hpp"
#include "graph/pass_start.hpp"
#include "store_fixture.hpp"
#include "support/case_names.hpp"

namespace vesk {
namespace {

using testing::run_raw_sql;
using testing::value_of;

// What another writer does to the store between the start of a pass and the pass's store of a
// path, and whether the pass must then leave that path alone.
struct OvertakingCase {
    // Names the instantiated test through NamedCase.
    const char* name;
    // The path the pass then tries to store. new.py is not among the rows SetUp inserts.
    const char* path;
    // Runs after take and before the pass's store. It gets the fixture's GraphDB for in-process
    // writes and the file path for writes from outside.
    std::function<void(GraphDB& db, const std::string& db_path)> write;
    // True when the pass must report superseded and write nothing for `path`.
    bool overtaken;
};

// SetUp's rows and previous_ agree, so any difference the pass sees comes from the case's writer.
class PassStartTest : public testing::StoreTest, public ::testing::WithParamInterface<OvertakingCase> {
protected:
    // a.py and b.py stored before the pass, as its previous state says.
    void SetUp() override {
        StoreTest::SetUp();
        exec("INSERT INTO files (path, hash, language) VALUES ('a.py', 'ha', 'python'), ('b.py', 'hb', 'python');");
    }

    // The hashes the pass treats as its starting state, matching the two rows SetUp inserts.
    FileHashes previous_{{"a.py", "ha"}, {"b.py", "hb"}};
};

Symbol function_named(const std::string& name) {
    Symbol symbol;
    symbol.name = name;
    symbol.line = 1;
    symbol.col = 1;
    symbol.kind = SymbolKind::Function;
    return symbol;
}

// Setting a.py's hash to empty without a note, or noting only b.py, does not overtake a.py. A
// request that both notes and writes the path does. Writes from another process overtake even
// though nothing notes them.
const OvertakingCase kOvertakingCases[] = {
    {"NobodyWrote", "a.py", [](GraphDB&, const std::string&) {}, false},
    {"NewPathNobodyWrote", "new.py", [](GraphDB&, const std::string&) {}, false},
    {"HashMarkedChangedByADependency", "a.py",
     [](GraphDB& db, const std::string&) { ASSERT_TRUE(set_file_hash(db, "a.py", "")); }, false},
    {"RequestWroteAnotherPath", "a.py", [](GraphDB& db, const std::string&) { db.request_writes().note("b.py"); },
     false},
    {"RequestIndexedIt", "a.py",
     [](GraphDB& db, const std::string&) {
         // The note comes before the write, as in the other request cases.
         db.request_writes().note("a.py");
         ASSERT_TRUE(upsert_file(db, "a.py", "hn", "python", 1));
     },
     true},
    {"RequestRemovedAStoredPath", "a.py",
     [](GraphDB& db, const std::string&) {
         db.request_writes().note("a.py");
         ASSERT_TRUE(remove_file(db, "a.py"));
     },
     true},
    {"RequestRemovedAPathNotStoredYet", "new.py",
     [](GraphDB& db, const std::string&) {
         db.request_writes().note("new.py");
         ASSERT_TRUE(remove_file(db, "new.py"));
     },
     true},
    {"OtherProcessReplacedIt", "a.py",
     [](GraphDB&, const std::string& path) {
         // INSERT OR REPLACE deletes the old a.py row and inserts a new one, so the stored row
         // differs from what take saw.
         run_raw_sql(path, "INSERT OR REPLACE INTO files (path, hash, language) VALUES ('a.py', 'hn', 'python');");
     },
     true},
    {"OtherProcessIndexedANewPath", "new.py",
     [](GraphDB&, const std::string& path) {
         run_raw_sql(path, "INSERT INTO files (path, hash, language) VALUES ('new.py', 'hn', 'python');");
     },
     true},
    {"OtherProcessRemovedIt", "a.py",
     [](GraphDB&, const std::string& path) { run_raw_sql(path, "DELETE FROM files WHERE path = 'a.py';"); }, true},
};

TEST_P(PassStartTest, APathWrittenSinceThePassBeganIsLeftAsItsWriterLeftIt) {
    const OvertakingCase& test_case = GetParam();
    // The order take, then write, then store is what makes the write happen after the pass began.
    auto start = PassStart::take(db(), &previous_);
    ASSERT_TRUE(start) << start.error().message();
    test_case.write(db(), db_path());
    // Captures path and id together, so an overtaken store that merely re-created a row under a
    // new id would also fail the comparison.
    const std::string before = testing::query_rows(db(), "SELECT path, id FROM files ORDER BY path");

    auto stored = store_file_rows(db(), {test_case.path, "hp", "python"}, 1, {function_named("parsed")}, &*start);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->superseded, test_case.overtaken);
    if (test_case.overtaken) {
        // A superseded store reports file id 0 rather than the id of a row it did not write.
        EXPECT_EQ(stored->file_id, 0);
        EXPECT_EQ(testing::query_rows(db(), "SELECT path, id FROM files ORDER BY path"), before);
        // SetUp inserts no nodes, so any node here would have come from the pass.
        EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes"), 0);
    } else {
        EXPECT_EQ(query_integer(fmt::format("SELECT COUNT(*) FROM nodes JOIN files ON files.id = nodes.file_id "
                                            "WHERE files.path = '{}' AND nodes.name = 'parsed'",
                                            test_case.path)),
                  1);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, PassStartTest, ::testing::ValuesIn(kOvertakingCases), testing::NamedCase());

// The removal of a path the walk no longer found, when the path was indexed again since the pass
// began (a file created after the walk, say), keeps the new row.
TEST_F(PassStartTest, RemovalOfADeletedPathKeepsARowWrittenSince) {
    // a.py is overtaken by a request here and b.py by another process. Both removals must then
    // return 0 and leave both rows.
    auto start = PassStart::take(db(), &previous_);
    ASSERT_TRUE(start) << start.error().message();
    db().request_writes().note("a.py");
    ASSERT_TRUE(upsert_file(db(), "a.py", "hn", "python", 1));
    run_raw_sql(db_path(), "INSERT OR REPLACE INTO files (path, hash, language) VALUES ('b.py', 'hn', 'python');");

    EXPECT_EQ(value_of(start->remove_file(db(), "a.py")), 0);
    EXPECT_EQ(value_of(start->remove_file(db(), "b.py")), 0);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM files"), 2);
}

TEST_F(PassStartTest, RemovalOfADeletedPathNobodyWroteRemovesIt) {
    auto start = PassStart::take(db(), &previous_);
    ASSERT_TRUE(start) << start.error().message();
    // Nothing wrote a.py after take, so the removal deletes it (count 1) and only b.py is left.
    EXPECT_EQ(value_of(start->remove_file(db(), "a.py")), 1);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM files"), 1);
}

// Writes noted while no pass watches concern no pass: a pass that begins later reads the files
// after them.
TEST_F(PassStartTest, WritesNotedBeforeThePassBeganDoNotCount) {
    // This note is made before any PassStart exists. The earlier PassStart is destroyed at the
    // closing brace, before new.py is noted.
    db().request_writes().note("a.py");
    {
        auto earlier = PassStart::take(db(), &previous_);
        ASSERT_TRUE(earlier);
    }
    // This note falls between the two passes, so the pass taken next does not count it either.
    db().request_writes().note("new.py");
    auto start = PassStart::take(db(), &previous_);
    ASSERT_TRUE(start) << start.error().message();
    auto stored = store_file_rows(db(), {"new.py", "hp", "python"}, 1, {}, &*start);
    ASSERT_TRUE(stored);
    // The store of new.py goes ahead and the removal of a.py deletes it, because neither note came
    // after this take.
    EXPECT_FALSE(stored->superseded);
    EXPECT_EQ(value_of(start->remove_file(db(), "a.py")), 1);
}

}  // namespace
}  // namespace vesk
