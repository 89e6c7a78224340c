#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/logger.hpp"
#include "graph/file_queries.hpp"
#include "graph/reference_records.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/indexer.hpp"
#include "support/case_names.hpp"
#include "support/index_content.hpp"
#include "support/store_sql.hpp"
#include "support/temp_workspace.hpp"
#include "support/workspace_store.hpp"
#include "support/tree_steps.hpp"

namespace vesk {
namespace {

using testing::TempWorkspace;

constexpr const char* kLib = "def helper():\n    return 1\n";
constexpr const char* kLibB = "def helper():\n    return 2\n";
constexpr const char* kCaller = "def main():\n    return helper()\n";

using testing::erase;
using testing::index_file;
using testing::remove_file;
using testing::rename;
using testing::restart;
using testing::TreeStep;
using testing::write;

// Drives one index through a sequence and compares it with a clean run of the final tree.
class IncrementalIndexTest : public testing::WorkspaceStoreTest {
protected:
    // A start of the daemon: a pass over the stored state, filling in what an older index lacks.
    void pass() {
        Indexer indexer = create_indexer(workspace.str());
        indexer.fill_references = references_unrecorded(*db).value_or(false);
        auto previous = get_file_hashes(*db);
        ASSERT_TRUE(previous);
        auto stats = index_workspace(indexer, *db, &*previous);
        ASSERT_TRUE(stats) << stats.error().message();
        if (indexer.fill_references) {
            ASSERT_TRUE(mark_references_recorded(*db));
        }
    }

    void index_one(const std::string& path) {
        Indexer indexer = create_indexer(workspace.str());
        auto indexed = index_single_file(indexer, *db, workspace.str() + "/" + path);
        ASSERT_TRUE(indexed) << indexed.error().message();
    }

    void remove_one(const std::string& path) {
        auto removed = remove_indexed_file(*db, path);
        ASSERT_TRUE(removed) << removed.error().message();
    }

    void run(const TreeStep& step) {
        if (testing::change_tree(workspace, step)) return;
        switch (step.op) {
            case TreeStep::Op::Restart: pass(); break;
            case TreeStep::Op::IndexFile: index_one(step.path); break;
            case TreeStep::Op::RemoveFile: remove_one(step.path); break;
            default: break;
        }
    }

    // What a fresh daemon indexes from the tree as it is now.
    std::string clean_index() {
        const std::filesystem::path clean_path = workspace.path() / ".vesk" / "clean.db";
        std::filesystem::remove(clean_path);
        auto clean = GraphDB::open(clean_path.string());
        EXPECT_TRUE(clean);
        Indexer indexer = create_indexer(workspace.str());
        EXPECT_TRUE(index_workspace(indexer, **clean, nullptr));
        return testing::index_content(clean_path);
    }

    std::string edges() {
        return testing::query_rows(*db,
                                   "SELECT fa.path, a.name, fb.path, b.name FROM edges e JOIN nodes a ON a.id = "
                                   "e.from_id JOIN nodes b ON b.id = e.to_id JOIN files fa ON fa.id = a.file_id "
                                   "JOIN files fb ON fb.id = b.file_id ORDER BY 1, 2, 3");
    }
};

struct SequenceCase {
    const char* name;
    std::vector<TreeStep> steps;
    const char* edges;  // what the clean run links, as a guard that the case shows something
};

class SequenceTest : public IncrementalIndexTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTest, EndsWithTheIndexOfACleanRun) {
    for (const TreeStep& step : GetParam().steps) {
        run(step);
        if (HasFatalFailure()) return;
    }
    const std::string clean = clean_index();
    EXPECT_EQ(testing::index_content(index_path()), clean);
    EXPECT_EQ(edges(), GetParam().edges);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SequenceTest,
    ::testing::Values(
        SequenceCase{"RenamedBetweenPasses",
                     {write("lib.py", kLib), write("a.py", kCaller), restart(), rename("lib.py", "lib2.py"), restart()},
                     "a.py|main|lib2.py|helper|\n"},
        SequenceCase{"RenamedThroughRequests",
                     {write("lib.py", kLib), write("a.py", kCaller), restart(), rename("lib.py", "lib2.py"),
                      index_file("lib2.py"), remove_file("lib.py")},
                     "a.py|main|lib2.py|helper|\n"},
        SequenceCase{"DeletedThenCreatedAgainUnchanged",
                     {write("lib.py", kLib), write("a.py", kCaller), restart(), erase("lib.py"), restart(),
                      write("lib.py", kLib), restart()},
                     "a.py|main|lib.py|helper|\n"},
        SequenceCase{"RemoveFileThenIndexFileOfTheUnchangedFile",
                     {write("lib.py", kLib), write("a.py", kCaller), restart(), remove_file("lib.py"),
                      index_file("lib.py")},
                     "a.py|main|lib.py|helper|\n"},
        SequenceCase{"RemoveFileThenARestart",
                     {write("lib.py", kLib), write("a.py", kCaller), restart(), remove_file("lib.py"), restart()},
                     "a.py|main|lib.py|helper|\n"},
        SequenceCase{"CallerBeforeTheDefinitionThenAPass",
                     {write("a.py", kCaller), restart(), write("lib.py", kLib), restart()},
                     "a.py|main|lib.py|helper|\n"},
        SequenceCase{"CallerBeforeTheDefinitionThenIndexFile",
                     {write("a.py", kCaller), restart(), write("lib.py", kLib), index_file("lib.py")},
                     "a.py|main|lib.py|helper|\n"},
        SequenceCase{"SecondDefinitionDeletedBeforeAPass",
                     {write("lib.py", kLib), write("lib_b.py", kLibB), write("a.py", kCaller), restart(),
                      erase("lib_b.py"), restart()},
                     "a.py|main|lib.py|helper|\n"},
        SequenceCase{"SecondDefinitionRemovedByRequest",
                     {write("lib.py", kLib), write("lib_b.py", kLibB), write("a.py", kCaller), restart(),
                      erase("lib_b.py"), remove_file("lib_b.py")},
                     "a.py|main|lib.py|helper|\n"},
        SequenceCase{"SecondDefinitionAddedBeforeAPass",
                     {write("lib.py", kLib), write("a.py", kCaller), restart(), write("lib_b.py", kLibB), restart()},
                     ""},
        SequenceCase{"SecondDefinitionAddedByIndexFile",
                     {write("lib.py", kLib), write("a.py", kCaller), restart(), write("lib_b.py", kLibB),
                      index_file("lib_b.py")},
                     ""},
        SequenceCase{"DefinitionMovedToAnotherFile",
                     {write("lib.py", kLib), write("lib_b.py", "def other():\n    return 2\n"), write("a.py", kCaller),
                      restart(), write("lib.py", "def other_one():\n    return 1\n"), write("lib_b.py", kLibB),
                      index_file("lib_b.py"), index_file("lib.py")},
                     "a.py|main|lib_b.py|helper|\n"},
        SequenceCase{"DefinitionMovedThenARestart",
                     {write("lib.py", kLib), write("a.py", kCaller), restart(), write("lib.py", "x = 1\n"),
                      write("lib_b.py", kLibB), index_file("lib.py"), restart()},
                     "a.py|main|lib_b.py|helper|\n"}),
    testing::NamedCase());

// A branch switch in a small tree: definitions move, vanish and appear, callers change, then the
// editor names each changed path once.
TEST_F(IncrementalIndexTest, BranchSwitchThenOneRequestPerChangedPathGivesTheCleanIndex) {
    const auto module = [](int index, std::initializer_list<int> calls, bool defines_shared) {
        std::string text = fmt::format("def f{}():\n", index);
        for (const int call : calls) text += fmt::format("    f{}()\n", call);
        text += "    shared()\n    return 0\n";
        if (defines_shared) text += "\ndef shared():\n    return 1\n";
        return text;
    };
    for (int i = 0; i < 30; ++i) {
        workspace.write(fmt::format("m{}.py", i), module(i, {(i + 1) % 30, (i + 7) % 30}, i == 3));
    }
    pass();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> changed;
    const auto change = [&](const std::string& path, const std::string& text) {
        workspace.write(path, text);
        changed.push_back(path);
    };
    // shared moves from m3 to m20 and also appears in m21 (ambiguous), then m21 goes away.
    change("m3.py", module(3, {4, 10}, false));
    change("m20.py", module(20, {21}, true));
    change("moved/m5.py", workspace.read("m5.py"));
    std::filesystem::remove(workspace.path() / "m5.py");
    changed.push_back("m5.py");
    std::filesystem::remove(workspace.path() / "m8.py");
    changed.push_back("m8.py");
    change("m30.py", module(30, {8, 5}, false));
    change("m31.py", "def f8():\n    return 8\n");
    for (const std::string& path : changed) {
        if (std::filesystem::exists(workspace.path() / path)) {
            index_one(path);
        } else {
            remove_one(path);
        }
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(testing::index_content(index_path()), clean_index());
}

// A rename that an editor reports while the start-up pass still stores other files: whatever the
// interleaving, the callers of the moved definition end up linked to its new place.
TEST_F(IncrementalIndexTest, RenameReportedDuringAPassKeepsTheCallersLinked) {
    workspace.write("lib.py", kLib);
    workspace.write("a.py", kCaller);
    pass();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 300; ++i) {
        workspace.write(fmt::format("pkg/m{}.py", i),
                        fmt::format("def g{}():\n    return helper() + g{}()\n", i, (i + 1) % 300));
    }
    auto previous = get_file_hashes(*db);
    ASSERT_TRUE(previous);
    std::thread pass_thread([&] {
        Indexer indexer = create_indexer(workspace.str(), 2);
        EXPECT_TRUE(index_workspace(indexer, *db, &*previous));
    });
    run(rename("lib.py", "lib2.py"));
    index_one("lib2.py");
    remove_one("lib.py");
    pass_thread.join();
    EXPECT_EQ(testing::index_content(index_path()), clean_index());
}

// An index written before unresolved references were kept: the first start resolves its files'
// references once more, so a definition that appears afterwards still finds its callers.
TEST_F(IncrementalIndexTest, IndexOfAnOlderDaemonIsFilledInOnTheFirstPass) {
    workspace.write("a.py", kCaller);
    workspace.write("b.py", "def other():\n    return helper()\n");
    pass();
    ASSERT_FALSE(HasFatalFailure());
    testing::exec_sql(*db, "DROP TABLE unresolved_refs; DROP TABLE stale_names;");
    db.reset();
    db = *GraphDB::open(index_path().string());
    ASSERT_TRUE(*references_unrecorded(*db));
    pass();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(*references_unrecorded(*db));
    workspace.write("lib.py", kLib);
    index_one("lib.py");
    EXPECT_EQ(testing::index_content(index_path()), clean_index());
    EXPECT_EQ(edges(), "a.py|main|lib.py|helper|\nb.py|other|lib.py|helper|\n");
}

// A cold index stores the rows it always stored: the references kept beside the edges change
// no files, nodes or edges row.
TEST_F(IncrementalIndexTest, ColdIndexRowsAreThoseOfBefore) {
    workspace.write("lib.py", kLib);
    workspace.write("lib_b.py", kLibB);
    workspace.write("a.py", "def main():\n    helper()\n    return run()\n\ndef run():\n    return len([])\n");
    workspace.write("web/app.js",
                    "export function start() {\n  return load();\n}\nfunction load() { return start(); }\n");
    pass();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(testing::query_rows(*db, "SELECT path, language, char_count, length(hash) FROM files ORDER BY path"),
              "a.py|python|73|64|\nlib.py|python|27|64|\nlib_b.py|python|27|64|\nweb/app.js|javascript|81|64|\n");
    EXPECT_EQ(testing::query_rows(*db, "SELECT name, kind, line, col, scope, is_exported, signature FROM nodes "
                                       "ORDER BY file_id, line"),
              "main|function|1|1|NULL|0|def main():|\nrun|function|5|1|NULL|0|def run():|\n"
              "helper|function|1|1|NULL|0|def helper():|\nhelper|function|1|1|NULL|0|def helper():|\n"
              "start|function|1|8|NULL|1|function start() {|\n"
              "load|function|4|1|NULL|0|function load() { return start(); }|\n");
    EXPECT_EQ(edges(), "a.py|main|a.py|run|\nweb/app.js|start|web/app.js|load|\n");
    // What the store keeps beside the edges: the calls that found no target, or two.
    EXPECT_EQ(testing::query_rows(*db, "SELECT a.name, u.name, u.kind FROM unresolved_refs u JOIN nodes a ON a.id = "
                                       "u.from_id ORDER BY 1, 2"),
              "main|helper|function_call|\nrun|len|function_call|\n");
}

// A cold pass builds the indexes by name once its rows are in, rather than keeping them in order
// through every insert; they stand after it, after a warm pass, and after a process that ended
// while they were down.
TEST_F(IncrementalIndexTest, IndexesByNameStandAfterEveryPass) {
    const auto name_indexes = [&] {
        return testing::query_rows(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE '%name' "
                                        "ORDER BY name");
    };
    constexpr const char* kBoth = "idx_nodes_name|\nidx_unresolved_refs_name|\n";
    workspace.write("lib.py", kLib);
    workspace.write("a.py", "def main():\n    helper()\n    return len([])\n");
    pass();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(name_indexes(), kBoth);
    workspace.write("b.py", kCaller);
    pass();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(name_indexes(), kBoth);
    testing::exec_sql(*db, "DROP INDEX idx_nodes_name; DROP INDEX idx_unresolved_refs_name;");
    db.reset();
    db = *GraphDB::open(index_path().string());
    EXPECT_EQ(name_indexes(), kBoth);
    EXPECT_EQ(testing::index_content(index_path()), clean_index());
}

struct CutShortCase {
    const char* name;
    bool by_request;  // the removal is reported, else a pass finds it
};

class CutShortTest : public IncrementalIndexTest, public ::testing::WithParamInterface<CutShortCase> {};

// Three callers of helper, ambiguous until lib_b.py goes. Its removal re-targets each reference
// by a deletion and an insertion; every insertion of an edge fails here, as a kill would end the
// work right after the first deletion. The name stays stale with every reference kept, and the
// next start links them all.
TEST_P(CutShortTest, ReTargetingCutShortKeepsEveryReference) {
    workspace.write("lib.py", kLib);
    workspace.write("lib_b.py", kLibB);
    for (int i = 0; i < 3; ++i) {
        workspace.write(fmt::format("c{}.py", i), fmt::format("def main{}():\n    return helper()\n", i));
    }
    pass();
    ASSERT_FALSE(HasFatalFailure());
    testing::allow_triggers(*db);
    ASSERT_FALSE(HasFatalFailure());
    testing::exec_sql(*db, "CREATE TRIGGER cut_short BEFORE INSERT ON edges BEGIN SELECT RAISE(ABORT, 'cut'); END;");
    std::filesystem::remove(workspace.path() / "lib_b.py");
    if (GetParam().by_request) {
        EXPECT_FALSE(remove_indexed_file(*db, "lib_b.py"));
    } else {
        pass();
    }
    testing::exec_sql(*db, "DROP TRIGGER cut_short;");
    EXPECT_EQ(testing::query_rows(*db, "SELECT name FROM stale_names"), "helper|\n");
    db.reset();
    db = *GraphDB::open(index_path().string());
    pass();
    EXPECT_EQ(testing::index_content(index_path()), clean_index());
    EXPECT_EQ(edges(), "c0.py|main0|lib.py|helper|\nc1.py|main1|lib.py|helper|\nc2.py|main2|lib.py|helper|\n");
}

INSTANTIATE_TEST_SUITE_P(Removals, CutShortTest,
                         ::testing::Values(CutShortCase{"ReportedByRequest", true}, CutShortCase{"FoundByAPass", false}),
                         testing::NamedCase());

// Runs `act` once, at the first row a statement of the store's on `snapshot` yields after arm():
// the moment a read there has taken what it sees, the rest of its rows included.
class FirstRowHook {
public:
    FirstRowHook(sqlite3* snapshot, std::function<void()> act) : snapshot_(snapshot), act_(std::move(act)) {
        sqlite3_trace_v2(snapshot_, SQLITE_TRACE_ROW, &FirstRowHook::on_row, this);
    }
    ~FirstRowHook() { sqlite3_trace_v2(snapshot_, 0, nullptr, nullptr); }
    FirstRowHook(const FirstRowHook&) = delete;
    FirstRowHook& operator=(const FirstRowHook&) = delete;

    void arm() { armed_ = true; }
    bool acted() const { return acted_; }

private:
    // The library's own reads of the schema, which keep no text, are not the store's.
    static int on_row(unsigned, void* self, void* statement, void*) {
        auto* hook = static_cast<FirstRowHook*>(self);
        if (!hook->armed_ || hook->acted_ || sqlite3_sql(static_cast<sqlite3_stmt*>(statement)) == nullptr) return 0;
        hook->acted_ = true;
        hook->act_();
        return 0;
    }

    sqlite3* snapshot_;
    std::function<void()> act_;
    bool armed_ = false;
    bool acted_ = false;
};

struct BesideCase {
    const char* name;
    std::vector<TreeStep> before;  // then the caller changes, for the pass to index it again
    const char* path;              // written and indexed by the other process during the pass
    const char* text;
    const char* edges;
};

class BesideAPassTest : public IncrementalIndexTest, public ::testing::WithParamInterface<BesideCase> {};

// A second daemon on the workspace (a second store on the same database) indexes a new file
// while this one's start-up pass reads the symbols it resolves the changed caller against, right
// after the read has taken what it sees. Once both are idle the index is a clean run's.
TEST_P(BesideAPassTest, ANodeChangeOfAnotherProcessDuringThePassIsNotLost) {
    for (const TreeStep& step : GetParam().before) {
        run(step);
        ASSERT_FALSE(HasFatalFailure());
    }
    workspace.write("a/caller.py", std::string(kCaller) + "\n# edited\n");
    auto other = GraphDB::open(index_path().string());
    ASSERT_TRUE(other);
    std::optional<FirstRowHook> hook;
    ASSERT_TRUE(db->with_committed_snapshot([&](sqlite3* snapshot) -> Status {
        hook.emplace(snapshot, [&] {
            // Its own thread, as another process: this one's write group stays its own.
            std::thread writer([&] {
                workspace.write(GetParam().path, GetParam().text);
                Indexer indexer = create_indexer(workspace.str());
                auto indexed = index_single_file(indexer, **other, workspace.str() + "/" + GetParam().path);
                EXPECT_TRUE(indexed) << indexed.error().message();
            });
            writer.join();
        });
        return {};
    }));
    hook->arm();
    pass();
    ASSERT_TRUE(hook->acted());
    hook.reset();
    other->reset();
    EXPECT_EQ(testing::index_content(index_path()), clean_index());
    EXPECT_EQ(edges(), GetParam().edges);
}

INSTANTIATE_TEST_SUITE_P(
    Definitions, BesideAPassTest,
    ::testing::Values(BesideCase{"FirstDefinition", {write("a/caller.py", kCaller), restart()}, "lib.py", kLib,
                                 "a/caller.py|main|lib.py|helper|\n"},
                      BesideCase{"SecondDefinition",
                                 {write("lib.py", kLib), write("a/caller.py", kCaller), restart()},
                                 "lib_b.py",
                                 kLibB,
                                 ""}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk
