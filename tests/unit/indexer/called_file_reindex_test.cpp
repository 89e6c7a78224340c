#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "base/logger.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/indexer.hpp"
#include "support/case_names.hpp"
#include "support/index_content.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using testing::TempWorkspace;

constexpr int kCallers = 40;
// alt.js holds other nodes of h1 and h2, neither exported: a caller's h1 or h2 is lib's while lib
// exports it, and no one's when lib's h2 is no longer exported. self.js holds one more h1, which
// calls h1: for it the name stands for lib's while lib exports one, else for alt's, while for the
// callers it stands for none then.
constexpr std::string_view kAlt = "function h1() { return 1; }\nfunction h2() { return 2; }\n";
constexpr std::string_view kSelf = "function h1() {\n  return h1();\n}\n";
// lib's h0 calls lib's own h1.
constexpr std::string_view kLib =
    "export function h0() { return h1(); }\nexport function h1() { return 1; }\nexport function h2() { return 2; }\n";

std::string caller_path(int i) { return fmt::format("c{}.js", i); }

std::string caller_text(int i) {
    return "export function main" + std::to_string(i) + "() {\n  return h0() + h1() + h2() + later();\n}\n";
}

void write_tree(TempWorkspace& workspace, std::string_view lib) {
    workspace.write(".vesk/.keep", "");
    workspace.write("alt.js", std::string(kAlt));
    workspace.write("self.js", std::string(kSelf));
    workspace.write("lib.js", std::string(lib));
    for (int i = 0; i < kCallers; ++i) workspace.write(caller_path(i), caller_text(i));
}

// The index's rows, its references without a target among them.
std::string stored_content(const std::filesystem::path& database) {
    std::string text = testing::index_content(database);
    const testing::SqliteReader db(database);
    for (const auto& row :
         db.column("SELECT files.path || ':' || source.name || ' -> ' || unresolved_refs.name || ' ' || "
                   "unresolved_refs.kind FROM unresolved_refs JOIN nodes source ON source.id = unresolved_refs.from_id "
                   "JOIN files ON files.id = source.file_id ORDER BY 1")) {
        text += row + "\n";
    }
    return text;
}

std::string clean_index(std::string_view lib) {
    TempWorkspace workspace;
    write_tree(workspace, lib);
    {
        auto db = *GraphDB::open(workspace.str() + "/.vesk/index.db");
        Indexer indexer = create_indexer(workspace.str());
        EXPECT_TRUE(index_workspace(indexer, *db, nullptr));
    }
    return stored_content(workspace.path() / ".vesk" / "index.db");
}

struct CalledFileCase {
    const char* name;
    const char* lib_after;
};

class CalledFileReindexTest : public ::testing::TestWithParam<CalledFileCase> {
protected:
    void SetUp() override {
        std::vector<std::string> warnings;
        log::install(log::Filter::parse("warn", warnings), false);
    }
    void TearDown() override { log::install(log::Filter::default_filter(), false); }
};

// indexFile of a file that many others call leaves the callers' edges as a clean run makes them,
// from what the store holds of the callers alone: each caller's content is swapped on disk
// beforehand without a word to the indexer, and a read of any of them would show.
TEST_P(CalledFileReindexTest, CallersFollowTheirStoredReferencesWithoutARead) {
    TempWorkspace workspace;
    write_tree(workspace, kLib);
    const std::string index_path = workspace.str() + "/.vesk/index.db";
    {
        auto db = *GraphDB::open(index_path);
        Indexer indexer = create_indexer(workspace.str());
        ASSERT_TRUE(index_workspace(indexer, *db, nullptr));
        for (int i = 0; i < kCallers; ++i) workspace.write(caller_path(i), "export function other() {}\n");
        workspace.write("lib.js", GetParam().lib_after);
        ASSERT_TRUE(index_single_file(indexer, *db, workspace.str() + "/lib.js"));
    }
    EXPECT_EQ(stored_content(workspace.path() / ".vesk" / "index.db"), clean_index(GetParam().lib_after));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CalledFileReindexTest,
    ::testing::Values(
        CalledFileCase{"Unchanged", kLib.data()},
        CalledFileCase{"LinesMoved", "\n\nexport function h0() { return h1(); }\n\nexport function h1() { return 1; }\n"
                                     "export function h2() { return 2; }\n"},
        CalledFileCase{"OwnCallDropped", "export function h0() { return 0; }\nexport function h1() { return 1; }\n"
                                         "export function h2() { return 2; }\n"},
        CalledFileCase{"NameAddedFirst", "export function h() {}\nexport function h0() { return h1(); }\n"
                                         "export function h1() { return 1; }\nexport function h2() { return 2; }\n"},
        CalledFileCase{"NameAdded", "export function h0() { return 0; }\nexport function h1() { return 1; }\n"
                                    "export function h2() { return 2; }\nexport function later() { return 3; }\n"},
        CalledFileCase{"NameRemoved", "export function h0() { return 0; }\nexport function h2() { return 2; }\n"},
        CalledFileCase{"ExportFlagChanged", "export function h0() { return 0; }\nexport function h1() { return 1; }\n"
                                            "function h2() { return 2; }\n"}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk
