/*
 * Exercises the admin request handlers against the ToolTest fixture's index: statistics, indexing
 * and removing one file, a full reindex and clearing. Tests call the handlers through the shared
 * state, then inspect the database directly through stored_paths, query_integer and token_stats.
 * Paths are tried in each spelling a caller may send, relative to the workspace root kept in
 * state. Files the walk would now leave out are expected to lose their rows just as a full reindex
 * would drop them.
 */
#include "mcp/admin_methods.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "graph/admin_queries.hpp"
#include "indexer/indexer.hpp"
#include "indexer/walk_config.hpp"
#include "support/case_names.hpp"
#include "support/index_content.hpp"
#include "support/scoped_environment.hpp"
#include "tool_fixture.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCaller = "export function caller() {\n  return callee();\n}\n";
constexpr const char* kCallee = "export function callee() { return 1; }\n";

class AdminMethodsTest : public ToolTest {
protected:
    // The values are stored as text in metadata, so cases can store negative or non-numeric
    // strings and see how handle_get_stats parses them.
    void set_counters(const std::string& sent, const std::string& saved, const std::string& queries) {
        exec("UPDATE metadata SET value = '" + sent + "' WHERE key = 'tokens_sent';"
             "UPDATE metadata SET value = '" + saved + "' WHERE key = 'tokens_saved';"
             "UPDATE metadata SET value = '" + queries + "' WHERE key = 'queries_count'");
    }

    // The stored paths, ascending, joined by blanks.
    std::string stored_paths() {
        std::string paths;
        // A statement error ends the loop quietly, and an unreadable text reads as ?. A failure
        // therefore shows up as a wrong string in the assertion.
        db().with_connection([&](sqlite3* c) -> Status {
            auto statement = Statement::prepare(c, "SELECT path FROM files ORDER BY path");
            if (!statement) return fail(statement.error());
            while (statement->step().value_or(false)) {
                if (!paths.empty()) paths += ' ';
                paths += statement->read_text(0).value_or("?");
            }
            return {};
        });
        return paths;
    }
};

// On a fresh index every counter and total is zero, and efficiency is a percent string.
TEST_F(AdminMethodsTest, GetStatsOnAFreshIndex) {
    EXPECT_EQ(handle_get_stats(*state).value_or(Json()),
              Json::parse(R"({"avg_tokens_per_query":0,"daemon_version":"0.9.2","efficiency":"0%",)"
                          R"("queries_count":0,"tokens_saved":0,"tokens_sent":0,)"
                          R"("total_edges":0,"total_files":0,"total_nodes":0})"));
}

TEST_F(AdminMethodsTest, GetStatsArithmeticIsUnsignedAndRoundsDown) {
    struct Case {
        const char* sent;
        const char* saved;
        const char* queries;
        std::uint64_t expected_sent;
        std::uint64_t expected_saved;
        std::uint64_t expected_queries;
        const char* efficiency;
        std::uint64_t average;
    };
    // The expected values follow unsigned 64-bit arithmetic: efficiency is saved*100/(sent+saved)
    // and the average is sent/queries, each 0 when its divisor is 0. For example, 300 sent, 100
    // saved and 4 queries give 10000/400 = 25% and 300/4 = 75. Among the odd inputs, 12abc reads
    // as 12 and junk as 0.
    const Case cases[] = {
        {"2", "1", "3", 2, 1, 3, "33%", 0},
        {"300", "100", "4", 300, 100, 4, "25%", 75},
        {"0", "5", "0", 0, 5, 0, "100%", 0},
        // -1 reads as 2^64 - 1; with 1 saved the sum wraps to 0.
        {"-1", "1", "1", 18446744073709551615ULL, 1, 1, "0%", 18446744073709551615ULL},
        // 2^62 * 100 wraps to 0.
        {"0", "4611686018427387904", "2", 0, 4611686018427387904ULL, 2, "0%", 0},
        {"12abc", "junk", "-2", 12, 0, 18446744073709551614ULL, "0%", 0},
    };
    for (const auto& c : cases) {
        set_counters(c.sent, c.saved, c.queries);
        auto stats = handle_get_stats(*state);
        ASSERT_TRUE(stats) << stats.error().message();
        EXPECT_EQ((*stats)["tokens_sent"], c.expected_sent) << c.sent;
        EXPECT_EQ((*stats)["tokens_saved"], c.expected_saved) << c.saved;
        EXPECT_EQ((*stats)["queries_count"], c.expected_queries) << c.queries;
        EXPECT_EQ((*stats)["efficiency"], c.efficiency) << c.sent << "/" << c.saved;
        EXPECT_EQ((*stats)["avg_tokens_per_query"], c.average) << c.sent << "/" << c.queries;
    }
}

TEST_F(AdminMethodsTest, GetStatsCountsRows) {
    const auto a = add_file("a.rs");
    const auto b = add_file("b.rs");
    add_edge(add_node(a, {"x"}), add_node(b, {"y"}), "function_call");
    const Json stats = handle_get_stats(*state).value_or(Json());
    EXPECT_EQ(stats["total_files"], 2);
    EXPECT_EQ(stats["total_nodes"], 2);
    EXPECT_EQ(stats["total_edges"], 1);
}

TEST_F(AdminMethodsTest, PathParameterIsRequired) {
    // A null, an object without path, a non-string path, a null path and an array all count as
    // missing for both handlers.
    for (const Json& params : {Json(nullptr), Json::object(), Json{{"path", 3}}, Json{{"path", nullptr}},
                               Json::array({"a.rs"})}) {
        EXPECT_EQ(error_of(handle_index_file(*state, params)), "Missing 'path' parameter") << dump_json(params);
        EXPECT_EQ(error_of(handle_remove_file(*state, params)), "Missing 'path' parameter") << dump_json(params);
    }
}

TEST_F(AdminMethodsTest, RemoveFileStripsTheRootTextComponentWise) {
    struct Case {
        std::string root;
        std::string path;
        std::string removed_path;
        std::int64_t removed;
    };
    const std::string absolute = workspace.str();
    // Roots are stripped only on whole components. Root src turns src/main.rs into main.rs, which
    // matches no stored row, and src2/a.rs keeps its text. An absolute path under root "." is not
    // made relative, so nothing is removed.
    const Case cases[] = {
        {".", "src\\main.rs", "src/main.rs", 1},
        {".", "./src/main.rs", "src/main.rs", 1},
        {".", "src/main.rs", "src/main.rs", 1},
        {absolute, absolute + "/src/main.rs", "src/main.rs", 1},
        {absolute + "/", absolute + "//src/main.rs", "src/main.rs", 1},
        {"src", "src/main.rs", "main.rs", 0},
        {"src", "src2/a.rs", "src2/a.rs", 0},
        {".", "not/indexed.rs", "not/indexed.rs", 0},
        {".", absolute + "/src/main.rs", absolute + "/src/main.rs", 0},
    };
    for (const auto& c : cases) {
        // Added again on every pass, since a matching case removes it.
        add_file("src/main.rs");
        state->workspace_root = c.root;
        auto removed = handle_remove_file(*state, Json{{"path", c.path}});
        ASSERT_TRUE(removed) << c.path << ": " << removed.error().message();
        EXPECT_EQ(*removed, (Json{{"path", c.removed_path}, {"removed", c.removed}, {"status", "ok"}}))
            << c.root << " " << c.path;
    }
}

TEST_F(AdminMethodsTest, RemoveFileTakesTheFilesNodesAndEdgesAway) {
    const auto a = add_file("a.rs");
    const auto b = add_file("b.rs");
    // The edge runs from b's node into a's, so removing a must also drop an edge that starts in
    // another file.
    add_edge(add_node(b, {"caller"}), add_node(a, {"callee"}), "function_call");
    state->workspace_root = ".";
    ASSERT_TRUE(handle_remove_file(*state, Json{{"path", "a.rs"}}));
    EXPECT_EQ(stored_paths(), "b.rs");
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes"), 1);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM edges"), 0);
}

TEST_F(AdminMethodsTest, IndexFileStoresEverySpellingUnderTheWalksRelativePath) {
    workspace.write("src/callee.js", kCallee);
    const std::string ws = workspace.str();
    // Doubled slashes, . and .. all reduce to one stored path, and indexing the same file again
    // still leaves a single node.
    const std::string spellings[] = {
        ws + "/src/callee.js",
        ws + "//src/./callee.js",
        ws + "/src/../src/callee.js",
    };
    for (const auto& path : spellings) {
        auto indexed = handle_index_file(*state, Json{{"path", path}});
        ASSERT_TRUE(indexed) << path << ": " << indexed.error().message();
        // The reply echoes the path exactly as it was sent.
        EXPECT_EQ(*indexed, (Json{{"path", path}, {"status", "ok"}}));
        EXPECT_EQ(stored_paths(), "src/callee.js") << path;
    }
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes"), 1);
    auto removed = handle_remove_file(*state, Json{{"path", ws + "/src/callee.js"}});
    EXPECT_EQ(removed.value_or(Json())["removed"], 1);
}

TEST_F(AdminMethodsTest, IndexFileWithTheDefaultRootAndRelativeSpellings) {
    workspace.write("src/callee.js", kCallee);
    workspace.write("src/caller.js", kCaller);
    // Relative spellings resolve against the process's working directory, which is the workspace
    // for this test.
    ScopedWorkingDirectory cwd(workspace.path());
    state->workspace_root = ".";
    for (const char* path : {"src/callee.js", "./src/caller.js"}) {
        auto indexed = handle_index_file(*state, Json{{"path", path}});
        ASSERT_TRUE(indexed) << path << ": " << indexed.error().message();
    }
    EXPECT_EQ(stored_paths(), "src/callee.js src/caller.js");
    // The caller's reference resolves at once against the file indexed before it.
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM edges"), 1);
    EXPECT_EQ(handle_remove_file(*state, Json{{"path", "./src/callee.js"}}).value_or(Json())["removed"], 1);
}

TEST_F(AdminMethodsTest, IndexFileRefusesWhatLiesOutsideAndIndexesNothing) {
    TempWorkspace outside;
    outside.write("evil.js", kCallee);
    fs::create_symlink(outside.path() / "evil.js", workspace.path() / "link.js");
    fs::create_symlink(outside.path(), workspace.path() / "folder_link");
    const std::string link = workspace.str() + "/link.js";
    const std::string escaped = workspace.str() + "/../" + outside.path().filename().string() + "/evil.js";
    const std::string through_folder_link = workspace.str() + "/folder_link/evil.js";
    // An absolute path outside, a .. that climbs out and a symlinked folder are each refused by
    // where they resolve to, and none of them stores a row.
    for (const std::string& path :
         {(outside.path() / "evil.js").string(), escaped, through_folder_link, std::string("/etc/passwd")}) {
        EXPECT_EQ(error_of(handle_index_file(*state, Json{{"path", path}})),
                  "Access denied: '" + path + "' is outside the workspace");
    }
    // A link of the workspace leading out is not read either; the walk leaves it out, so its
    // path holds no rows.
    EXPECT_EQ(handle_index_file(*state, Json{{"path", link}}).value_or(Json()),
              (Json{{"path", link}, {"removed", 0}, {"status", "ok"}}));
    // A missing file fails with the OS error text rather than a removal count.
    EXPECT_EQ(error_of(handle_index_file(*state, Json{{"path", workspace.str() + "/gone.js"}})),
              "Cannot resolve path '" + workspace.str() + "/gone.js': No such file or directory (os error 2)");
    EXPECT_EQ(stored_paths(), "");
}

// A file that the walk would now leave out, whatever it holds: indexFile takes its rows away as
// removeFile does, the references into it resolved again, and says how many went.
struct LeftOutCase {
    const char* name;
    // Changes the workspace after the first index so that a walk would skip lib.js. The outside
    // workspace holds any file that must live beyond the root.
    void (*leave_out)(const TempWorkspace& workspace, const TempWorkspace& outside);
};

void grow_past_the_size_limit(const TempWorkspace& workspace, const TempWorkspace&) {
    // The extra bytes push the file past kMaxFileSize while the helper line stays the same.
    workspace.write("lib.js", "export function helper() { return 1; }\n//" + std::string(kMaxFileSize, 'x') + "\n");
}

void become_a_link_out(const TempWorkspace& workspace, const TempWorkspace& outside) {
    // lib.js becomes a symlink to an outside file with a different helper body, which the walk
    // must not follow.
    fs::remove(workspace.path() / "lib.js");
    const fs::path target = outside.write("lib.js", "export function helper() { return 3; }\n");
    fs::create_symlink(target, workspace.path() / "lib.js");
}

class IndexFileOfALeftOutFileTest : public AdminMethodsTest, public ::testing::WithParamInterface<LeftOutCase> {};

TEST_P(IndexFileOfALeftOutFileTest, RemovesItsRowsAsTheWalkWould) {
    // Two files define helper, so removing one later changes what the call in main.js resolves to.
    workspace.write("lib.js", "export function helper() { return 1; }\n");
    workspace.write("lib_b.js", "export function helper() { return 2; }\n");
    workspace.write("main.js", "export function run() {\n  return helper();\n}\n");
    ASSERT_TRUE(handle_force_reindex(*state));
    ASSERT_EQ(query_integer("SELECT COUNT(*) FROM edges"), 0) << "two definitions of helper resolve to none";
    TempWorkspace outside;
    GetParam().leave_out(workspace, outside);

    const std::string path = workspace.str() + "/lib.js";
    EXPECT_EQ(handle_index_file(*state, Json{{"path", path}}).value_or(Json()),
              (Json{{"path", path}, {"removed", 1}, {"status", "ok"}}));
    // A fresh index of the same workspace is the reference: after indexFile drops lib.js, both
    // databases must hold the same content.
    const fs::path clean_path = workspace.path() / ".vesk" / "clean.db";
    auto clean = GraphDB::open(clean_path.string());
    ASSERT_TRUE(clean);
    Indexer indexer = create_indexer(workspace.str());
    ASSERT_TRUE(index_workspace(indexer, **clean, nullptr));
    EXPECT_EQ(index_content(workspace.path() / ".vesk" / "index.db"), index_content(clean_path));
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM edges"), 1) << "run now calls the one helper left";
    // A second call finds nothing left to remove and reports 0.
    EXPECT_EQ(handle_index_file(*state, Json{{"path", path}}).value_or(Json()),
              (Json{{"path", path}, {"removed", 0}, {"status", "ok"}}));
}

INSTANTIATE_TEST_SUITE_P(Files, IndexFileOfALeftOutFileTest,
                         ::testing::Values(LeftOutCase{"GrownPastTheSizeLimit", grow_past_the_size_limit},
                                           LeftOutCase{"BecameALinkOut", become_a_link_out}),
                         NamedCase());

TEST_F(AdminMethodsTest, IndexFileOfWhatIsNoRegularFileFailsWithoutWaiting) {
    ASSERT_EQ(::mkfifo((workspace.path() / "pipe.js").c_str(), 0600), 0);
    // The FIFO is rejected by its type at once instead of blocking for a writer, and the workspace
    // folder fails with the OS error for a directory.
    EXPECT_EQ(error_of(handle_index_file(*state, Json{{"path", workspace.str() + "/pipe.js"}})),
              "Is not a regular file");
    EXPECT_EQ(error_of(handle_index_file(*state, Json{{"path", workspace.str()}})), "Is a directory (os error 21)");
    EXPECT_EQ(stored_paths(), "");
}

TEST_F(AdminMethodsTest, IndexFileSkipsHiddenAndExcludedPathsSilently) {
    workspace.write(".hidden.js", kCallee);
    workspace.write("node_modules/m.js", kCallee);
    // Both calls succeed yet store nothing, because the hidden name and the node_modules folder
    // are left out.
    for (const char* path : {"/.hidden.js", "/node_modules/m.js"}) {
        auto indexed = handle_index_file(*state, Json{{"path", workspace.str() + path}});
        ASSERT_TRUE(indexed) << path << ": " << indexed.error().message();
    }
    EXPECT_EQ(stored_paths(), "");
}

TEST_F(AdminMethodsTest, ForceReindexRebuildsTheRootAndKeepsTheCounters) {
    workspace.write("src/callee.js", kCallee);
    workspace.write("src/caller.js", kCaller);
    workspace.write("notes.txt", "plain\n");
    add_node(add_file("gone.rs"), {"stale"});
    set_counters("40", "10", "2");

    // notes.txt counts as a file with no symbols. The stale gone.rs and its node disappear in the
    // rebuild, and a second run gives the same totals.
    const Json expected = {{"indexed_files", 3}, {"scanned_files", 3}, {"symbols_extracted", 2},
                           {"total_edges", 1},   {"total_files", 3},   {"total_nodes", 2}};
    EXPECT_EQ(handle_force_reindex(*state).value_or(Json()), expected);
    EXPECT_EQ(stored_paths(), "notes.txt src/callee.js src/caller.js");
    EXPECT_EQ(handle_force_reindex(*state).value_or(Json()), expected);
    // Reindexing replaces files, nodes and edges but leaves the token counters set before it
    // untouched.
    const TokenStats stats = token_stats();
    EXPECT_EQ(stats.tokens_sent, 40);
    EXPECT_EQ(stats.tokens_saved, 10);
    EXPECT_EQ(stats.queries_count, 2);
}

TEST_F(AdminMethodsTest, ClearIndexStopsAtTheFirstFailingDelete) {
    const auto a = add_file("a.rs");
    add_edge(add_node(a, {"x"}), add_node(a, {"y"}), "function_call");
    // A row that still refers to a node, and has no cascade, makes deleting the nodes fail.
    exec("CREATE TABLE keep_nodes (node_id INTEGER REFERENCES nodes(id));"
         "INSERT INTO keep_nodes SELECT id FROM nodes LIMIT 1;");
    // Edges are deleted first and succeed; deleting nodes then fails on the foreign key, so nodes
    // and files keep their rows.
    auto cleared = clear_index(db());
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().message(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM edges"), 0);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM nodes"), 2);
    EXPECT_EQ(query_integer("SELECT COUNT(*) FROM files"), 1);
    // force_reindex clears before rebuilding and passes the same error on.
    EXPECT_EQ(error_of(handle_force_reindex(*state)), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace vesk::testing
