/*
 * Runs whole-workspace passes and one-file indexing against a real GraphDB stored inside the
 * workspace's .vesk directory, then reads the stored rows back with SQL to check the outcome. The
 * fixture opens a new store for each test and raises the log filter to warn, so that warnings
 * reach the captured standard error. Each pass builds a new Indexer from the workspace, so a
 * config.json written just before the pass is the one it reads. An incremental pass takes the file
 * hashes read from the store after the previous pass; passing null means no earlier pass is known.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/logger.hpp"
#include "graph/counters.hpp"
#include "graph/file_queries.hpp"
#include "indexer/content_hash.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/indexer.hpp"
#include "support/case_names.hpp"
#include "support/office_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/sqlite_text.hpp"
#include "support/stderr_capture.hpp"
#include "support/store_sql.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using testing::StderrCapture;
using testing::TempWorkspace;

class IndexWorkspaceTest : public ::testing::Test {
protected:
    // The .vesk directory has to exist before the database file can be opened inside it; writing
    // .keep creates it. The open result is dereferenced without a check.
    void SetUp() override {
        workspace.write(".vesk/.keep", "");
        db = *GraphDB::open(workspace.str() + "/.vesk/index.db");
        std::vector<std::string> warnings;
        // The parse warnings collected in the vector are dropped. The warn level is what lets the
        // WARN lines the tests search for reach the captured stream.
        log::install(log::Filter::parse("warn", warnings), false);
    }
    // Puts the default filter back so the warn level set in SetUp does not carry over into later
    // tests in the same process.
    void TearDown() override { log::install(log::Filter::default_filter(), false); }

    // A new indexer on every call means configuration written between passes is picked up;
    // previous is forwarded as is, so null means a pass with no prior hashes.
    Result<IndexStats> pass(const FileHashes* previous) {
        Indexer indexer = create_indexer(workspace.str());
        return index_workspace(indexer, *db, previous);
    }

    // Each row comes back as its fields, each followed by '|', with one line per row, as in
    // "notes.txt|unknown|5|64|\n".
    std::string query(const std::string& sql) { return testing::query_rows(*db, sql); }

    TempWorkspace workspace;
    std::shared_ptr<GraphDB> db;
};

// First a full pass over three files, then an incremental pass after one edit and one deletion,
// checking what is re-read, replaced and dropped.
TEST_F(IndexWorkspaceTest, StoresSkipsUnchangedAndRemovesDeleted) {
    workspace.write("src/app.js", "export function startApp() {\n  return loadConfig();\n}\n");
    workspace.write("src/config.js", "export function loadConfig() { return 1; }\n");
    workspace.write("notes.txt", "plain");
    auto first = pass(nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->scanned_files, 3u);
    EXPECT_EQ(first->indexed_files, 3u);
    EXPECT_EQ(first->symbols_extracted, 2u);
    // char_count counts the text: app.js is "export function startApp() {\n" (29), "  return
    // loadConfig();\n" (23) and "}\n" (2), which makes 54. length(hash) is 64 hex digits, and a
    // plain text file is stored with language unknown.
    EXPECT_EQ(query("SELECT path, language, char_count, length(hash) FROM files ORDER BY path"),
              "notes.txt|unknown|5|64|\nsrc/app.js|javascript|54|64|\nsrc/config.js|javascript|43|64|\n");
    // The call in app.js is resolved to the function defined in config.js, across the two files,
    // as a function_call edge.
    EXPECT_EQ(query("SELECT a.name, b.name, e.kind FROM edges e JOIN nodes a ON a.id = e.from_id "
                    "JOIN nodes b ON b.id = e.to_id"),
              "startApp|loadConfig|function_call|\n");

    workspace.write("src/config.js", "export function loadSettings() { return 2; }\n");
    std::filesystem::remove(workspace.path() / "notes.txt");
    // The hashes read from the store after the first pass are what the second pass compares each
    // scanned file against.
    const FileHashes previous = *get_file_hashes(*db);
    auto second = pass(&previous);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->scanned_files, 2u);
    // Two files remain to scan, but only config.js is indexed again; app.js matches its stored
    // hash and is skipped.
    EXPECT_EQ(second->indexed_files, 1u);
    EXPECT_EQ(query("SELECT path FROM files ORDER BY path"), "src/app.js|\nsrc/config.js|\n");
    // loadConfig leaves with config.js's old rows, and the deleted notes.txt leaves no files row.
    EXPECT_EQ(query("SELECT name FROM nodes ORDER BY name"), "loadSettings|\nstartApp|\n");
}

TEST_F(IndexWorkspaceTest, FailedFileIsReportedOnStandardErrorAndCounted) {
    workspace.write("broken.docx", "this is no zip archive");
    workspace.write("ok.py", "def fine():\n    pass\n");
    StderrCapture capture;
    auto stats = pass(nullptr);
    ASSERT_TRUE(stats);
    // The broken document still counts toward indexed_files (2) and produces no symbols, yet the
    // files query below shows it has no row.
    EXPECT_EQ(stats->indexed_files, 2u);
    EXPECT_EQ(stats->symbols_extracted, 1u);
    EXPECT_NE(capture.text().find("Error parsing broken.docx: "), std::string::npos) << capture.text();
    EXPECT_EQ(query("SELECT path FROM files"), "ok.py|\n");
}

// 2001 files is one over the threshold of 2000. Top directories are listed by count, and a file at
// the root is listed under its own name.
TEST_F(IndexWorkspaceTest, LargeWorkspaceWarningListsTopDirectories) {
    for (int i = 0; i < 1995; ++i) workspace.write("src/f" + std::to_string(i) + ".txt", "x");
    for (int i = 0; i < 5; ++i) workspace.write("docs/d" + std::to_string(i) + ".txt", "x");
    workspace.write("README.txt", "x");
    StderrCapture capture;
    ASSERT_TRUE(pass(nullptr));
    EXPECT_NE(capture.text().find("WARN  vesk_daemon::indexer] Large workspace: 2001 files found (threshold 2000). "
                                  "Indexing may be slow. Add exclusions to .vesk/ignore if needed. Top directories "
                                  "\u2014 src: 1995, docs: 5, README.txt: 1\n"),
              std::string::npos)
        << capture.text();
}

// Exactly 2000 files gives no warning, so the threshold itself is not exceeded.
TEST_F(IndexWorkspaceTest, NoWarningAtTheThreshold) {
    for (int i = 0; i < 2000; ++i) workspace.write("src/f" + std::to_string(i) + ".txt", "x");
    StderrCapture capture;
    ASSERT_TRUE(pass(nullptr));
    EXPECT_EQ(capture.text().find("Large workspace"), std::string::npos);
}

struct LimitCase {
    std::string config;
    std::string expected;  // empty: no warning
};

class NodeLimitTest : public IndexWorkspaceTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(NodeLimitTest, WarnsAfterThePass) {
    // Two functions make two nodes, which is the 2 in every expected message.
    workspace.write("a.py", "def one():\n    pass\ndef two():\n    pass\n");
    workspace.write(".vesk/config.json", GetParam().config);
    StderrCapture capture;
    ASSERT_TRUE(pass(nullptr));
    const std::string log = capture.text();
    if (GetParam().expected.empty()) {
        EXPECT_EQ(log.find("Node limit"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find(GetParam().expected), std::string::npos) << log;
    }
}

// A max_nodes of 2 is not exceeded by 2 nodes. "STOP" gets the plain exceeded message, so only the
// exact lowercase value halts. A max_nodes of 1.0 gives no message, while -1 is compared as given.
INSTANTIATE_TEST_SUITE_P(
    Configs, NodeLimitTest,
    ::testing::Values(
        LimitCase{R"({"max_nodes": 1})",
                  "Node limit exceeded (2 > 1). Consider adding .vesk/ignore entries or increasing max_nodes in "
                  ".vesk/config.json.\n"},
        LimitCase{R"({"max_nodes": 1, "on_limit_exceeded": "stop"})",
                  "Node limit reached (2 > 1). Indexing halted. Add entries to .vesk/ignore to reduce scope.\n"},
        LimitCase{R"({"max_nodes": 1, "on_limit_exceeded": "STOP"})", "Node limit exceeded (2 > 1)."},
        LimitCase{R"({"max_nodes": 2})", ""}, LimitCase{R"({"max_nodes": 1.0})", ""},
        LimitCase{R"({"max_nodes": -1})", "Node limit exceeded (2 > -1)."}),
    testing::NumberedCase<&LimitCase::config>());

// Configured names are appended after the six built-in ones and a non-string entry is dropped. An
// exclude that is not an array adds nothing, which leaves six.
TEST_F(IndexWorkspaceTest, ConfiguredExcludesJoinTheBuiltInNames) {
    workspace.write(".vesk/config.json", R"({"exclude": ["dist", 3, "build"]})");
    const Indexer indexer = create_indexer(workspace.str());
    EXPECT_EQ(indexer.walk_config.exclude_dirs,
              (std::vector<std::string>{"node_modules", "venv", "__pycache__", "coverage", "vendor", "out", "dist",
                                        "build"}));
    workspace.write(".vesk/config.json", R"({"exclude": "dist"})");
    EXPECT_EQ(create_indexer(workspace.str()).walk_config.exclude_dirs.size(), 6u);
}

// A file that becomes unreadable on a later pass loses both its files row and its nodes.
TEST_F(IndexWorkspaceTest, FileThatTurnsUnreadableStopsServingItsSymbols) {
    workspace.write("a.py", "def old_symbol():\n    pass\n");
    workspace.write("b.docx", "not yet a document");
    ASSERT_TRUE(pass(nullptr));
    ASSERT_EQ(query("SELECT name FROM nodes"), "old_symbol|\n");
    // A lone 0xE9 byte is not valid UTF-8, so a.py can no longer be read as text. b.docx fails on
    // both passes, which is why the files count ends at 0.
    workspace.write("a.py", "caf\xE9 = 1\n");
    const FileHashes previous = *get_file_hashes(*db);
    ASSERT_TRUE(pass(&previous));
    EXPECT_EQ(query("SELECT count(*) FROM files"), "0|\n");
    EXPECT_EQ(query("SELECT count(*) FROM nodes"), "0|\n");
}

struct SingleFileCase {
    const char* name;
    std::string relative;  // written under the workspace
    bool stored;
};

class IndexSingleFileTest : public IndexWorkspaceTest, public ::testing::WithParamInterface<SingleFileCase> {};

TEST_P(IndexSingleFileTest, SkipsHiddenAndExcludedPieces) {
    workspace.write(GetParam().relative, "def f():\n    pass\n");
    Indexer indexer = create_indexer(workspace.str());
    // index_single_file succeeds even for a path it skips; only the files query tells the stored
    // case from the skipped one.
    ASSERT_TRUE(index_single_file(indexer, *db, workspace.str() + "/" + GetParam().relative));
    EXPECT_EQ(query("SELECT path FROM files"), GetParam().stored ? GetParam().relative + "|\n" : "");
}

// Under .vesk only the history directory is indexed. A hidden directory or file anywhere on the
// path is skipped, and so is an excluded name, whether it is a directory or the file's own name.
INSTANTIATE_TEST_SUITE_P(Paths, IndexSingleFileTest,
                         ::testing::Values(SingleFileCase{"Plain", "src/a.py", true},
                                           SingleFileCase{"History", ".vesk/history/log-2025-01.jsonl", true},
                                           SingleFileCase{"VeskElsewhere", ".vesk/other.py", false},
                                           SingleFileCase{"HiddenDirectory", "src/.hidden/a.py", false},
                                           SingleFileCase{"HiddenFile", "src/.a.py", false},
                                           SingleFileCase{"ExcludedPiece", "node_modules/x/a.py", false},
                                           SingleFileCase{"FileNamedLikeExclude", "src/vendor", false}),
                         testing::NamedCase());

// A file replaced in the index takes every edge into it along (the cascade of its old rows); the
// files those edges came from get them back in the same operation, and nothing else changes.
struct ReplacedTargetCase {
    const char* name;
    bool pass;  // a pass finds the edited target; otherwise indexFile is told of it
};

class ReplacedTargetTest : public IndexWorkspaceTest, public ::testing::WithParamInterface<ReplacedTargetCase> {};

// Edits lib.js after a full pass, then checks that every edge into it is rebuilt while the
// callers' own rows stay exactly as they were.
TEST_P(ReplacedTargetTest, EdgesIntoTheReplacedFileAreResolvedAgain) {
    workspace.write("lib.js", "export function helper() { return 1; }\nexport function spare() { return 2; }\n");
    workspace.write("main.js", "export function run() {\n  return helper();\n}\n");
    workspace.write("other.js", "export function go() {\n  return helper() + spare();\n}\n");
    ASSERT_TRUE(pass(nullptr));
    const std::string edges_sql =
        "SELECT a.name, b.name, e.kind FROM edges e JOIN nodes a ON a.id = e.from_id "
        "JOIN nodes b ON b.id = e.to_id ORDER BY 1, 2";
    const std::string callers_sql =
        "SELECT files.id, files.path, files.hash, nodes.id, nodes.name FROM files JOIN nodes ON nodes.file_id = "
        "files.id WHERE files.path != 'lib.js' ORDER BY nodes.id";
    const std::string edges = query(edges_sql);
    ASSERT_EQ(edges, "go|helper|function_call|\ngo|spare|function_call|\nrun|helper|function_call|\n");
    const std::string callers = query(callers_sql);
    const std::string lib_id = query("SELECT id FROM files WHERE path = 'lib.js'");

    // The new first line changes the hash and the line positions but none of the names the callers
    // use.
    workspace.write("lib.js", "// moved down a line\nexport function helper() { return 1; }\n"
                              "export function spare() { return 2; }\n");
    if (GetParam().pass) {
        auto previous = get_file_hashes(*db);
        ASSERT_TRUE(previous);
        ASSERT_TRUE(pass(&*previous));
    } else {
        Indexer indexer = create_indexer(workspace.str());
        ASSERT_TRUE(index_single_file(indexer, *db, workspace.str() + "/lib.js"));
    }
    // A different id shows the old files row was deleted and a new one inserted, not updated in
    // place.
    EXPECT_NE(query("SELECT id FROM files WHERE path = 'lib.js'"), lib_id);
    EXPECT_EQ(query(edges_sql), edges);
    // Callers keep the same file ids, hashes and node ids, so their edges were restored without
    // their files being stored again.
    EXPECT_EQ(query(callers_sql), callers);
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedTargetTest,
                         ::testing::Values(ReplacedTargetCase{"IndexFileAfterAnEdit", false},
                                           ReplacedTargetCase{"PassAfterAnEdit", true}),
                         testing::NamedCase());

// A process killed right after a file that others call was replaced, before their edges were
// resolved again: the next pass must end with exactly the index of an uninterrupted one.
TEST_F(IndexWorkspaceTest, PassInterruptedAfterReplacingACalledFileEndsCleanOnTheNextPass) {
    workspace.write("lib.js", "export function helper() { return 1; }\n");
    workspace.write("main.js", "export function run() {\n  return helper();\n}\n");
    ASSERT_TRUE(pass(nullptr));
    const std::string edges_sql =
        "SELECT a.name, b.name FROM edges e JOIN nodes a ON a.id = e.from_id JOIN nodes b ON b.id = e.to_id";
    const std::string clean_edges = query(edges_sql);
    ASSERT_EQ(clean_edges, "run|helper|\n");
    // A name before the old one: the old node cannot stand in for the new one behind it.
    const std::string edited = "export function spare() { return 3; }\nexport function helper() { return 2; }\n";
    workspace.write("lib.js", edited);
    Indexer indexer = create_indexer(workspace.str());
    // What a pass does for its first file, and nothing after it.
    const FileEntry entry{"lib.js", sha256_hex(edited), "javascript"};
    // Only lib.js is replaced here; main.js is not touched, so its edge to helper is gone at this
    // point.
    ASSERT_TRUE(parse_and_store_file(indexer, entry, *db));
    EXPECT_EQ(query("SELECT source.name, unresolved_refs.name FROM unresolved_refs JOIN nodes source ON source.id = "
                    "unresolved_refs.from_id"),
              "run|helper|\n")
        << "the caller that lost its edge must keep its reference by name";
    // helper is recorded as a name whose edges were cut; the next pass uses this record, because
    // lib.js's stored hash already matches the file on disk and it will not be replaced again.
    EXPECT_EQ(query("SELECT name FROM stale_names"), "helper|\n");
    auto previous = get_file_hashes(*db);
    ASSERT_TRUE(previous);
    ASSERT_TRUE(pass(&*previous));
    // The resumed pass must end with exactly the edge an uninterrupted pass gives, run to helper.
    EXPECT_EQ(query(edges_sql), clean_edges);
    EXPECT_EQ(query("SELECT path, length(hash) FROM files ORDER BY path"), "lib.js|64|\nmain.js|64|\n");
}

// One-file indexing reads what the caller opened and checked, never the name again: a name
// swapped for a link after the check cannot bring another file's content in.
struct OpenedFileCase {
    // The same file name is written in both workspaces, and write puts a given word into each copy
    // in that file's format.
    const char* name;
    const char* file;
    void (*write)(const std::filesystem::path& path, const std::string& word);
};

void write_markdown(const std::filesystem::path& path, const std::string& word) {
    std::ofstream(path) << "# " << word << "\n";
}

void write_word(const std::filesystem::path& path, const std::string& word) {
    testing::write_zip(path, testing::docx_parts(testing::word_paragraph({word})));
}

void write_pdf(const std::filesystem::path& path, const std::string& word) {
    testing::PdfBuilder builder;
    builder.add_text_page("BT (" + word + ") Tj ET");
    std::ofstream(path, std::ios::binary) << builder.build();
}

class OpenedFileTest : public IndexWorkspaceTest, public ::testing::WithParamInterface<OpenedFileCase> {};

TEST_P(OpenedFileTest, ReadsTheOpenedDescriptorNotTheName) {
    const OpenedFileCase& param = GetParam();
    TempWorkspace elsewhere;
    const auto secret = elsewhere.path() / param.file;
    const auto target = workspace.path() / param.file;
    param.write(secret, "Secret");
    param.write(target, "Public");
    // The target is opened while it still holds the public content, then replaced by a link to the
    // copy elsewhere, so any reopening by name would read "Secret".
    auto opened = RegularFile::open(target.string());
    ASSERT_TRUE(opened);
    std::filesystem::remove(target);
    std::filesystem::create_symlink(secret, target);
    Indexer indexer = create_indexer(workspace.str());
    ASSERT_TRUE(index_opened_file(indexer, *db, target.string(), [&]() -> Result<RegularFile> {
        // Each call receives its own duplicate of the descriptor opened earlier, so opened remains
        // the test's own.
        return RegularFile::adopt(::dup(opened->descriptor()));
    }));
    const std::string stored = query("SELECT nodes.name, nodes.signature FROM nodes");
    EXPECT_NE(stored.find("Public"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Secret"), std::string::npos) << stored;
}

INSTANTIATE_TEST_SUITE_P(Readers, OpenedFileTest,
                         ::testing::Values(OpenedFileCase{"Markdown", "notes.md", write_markdown},
                                           OpenedFileCase{"Word", "report.docx", write_word},
                                           OpenedFileCase{"Pdf", "report.pdf", write_pdf}),
                         testing::NamedCase());

// A store that cannot take writes fails the pass with the database's error; it must never
// report the files as indexed.
TEST_F(IndexWorkspaceTest, StoreThatCannotWriteFailsThePass) {
    // 2000 functions in a.js ensure the pass needs to write far more rows than the page cap leaves
    // room for.
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "export function many" + std::to_string(i) + "() { return 1; }\n";
    workspace.write("a.js", many);
    workspace.write("b.py", "def b():\n    pass\n");
    db->with_connection([](sqlite3* c) -> Status {
        // Every page the schema has is in use: the next row needs one more and finds the disk full.
        return run_batch(c, "PRAGMA max_page_count = 1; PRAGMA max_page_count;");
    });
    StderrCapture capture;
    auto result = pass(nullptr);
    ASSERT_FALSE(result);
    // The pass returns SQLite's own full-database message.
    EXPECT_EQ(result.error().message(), "database or disk is full");
    // The failed store is still logged on an "Error parsing" line.
    EXPECT_NE(capture.text().find("Error parsing "), std::string::npos);
    // No nodes are left from the pass that failed.
    EXPECT_EQ(query("SELECT count(*) FROM nodes"), "0|\n");
}

// One-file indexing runs while the start-up pass stores the same file: neither may fail because
// the other is part-way through it.
TEST_F(IndexWorkspaceTest, SingleFileDuringAPassOverTheSameFileNeverFails) {
    // Twenty files of 1500 functions each make the 30000 nodes expected at the end.
    std::string text;
    for (int i = 0; i < 1500; ++i) text += "export function f" + std::to_string(i) + "() { return g(); }\n";
    for (int i = 0; i < 20; ++i) workspace.write("hot" + std::to_string(i) + ".js", text);
    std::atomic<bool> done = false;
    // Five full passes with four workers run on a second thread while this thread indexes the same
    // files one at a time, cycling through all twenty.
    std::thread passes([&] {
        for (int round = 0; round < 5; ++round) {
            Indexer indexer = create_indexer(workspace.str(), 4);
            EXPECT_TRUE(index_workspace(indexer, *db, nullptr));
        }
        done = true;
    });
    int calls = 0;
    while (!done) {
        Indexer indexer = create_indexer(workspace.str());
        auto indexed = index_single_file(indexer, *db, workspace.str() + "/hot" + std::to_string(calls % 20) + ".js");
        EXPECT_TRUE(indexed) << indexed.error().message();
        ++calls;
    }
    passes.join();
    // At least one single-file call ran while the passes were going on.
    EXPECT_GT(calls, 0);
    // Neither side leaves a duplicate or a missing row: still twenty files and every node once.
    EXPECT_EQ(query("SELECT count(*) FROM files"), "20|\n");
    EXPECT_EQ(query("SELECT count(*) FROM nodes"), "30000|\n");
}

TEST_F(IndexWorkspaceTest, SingleFileOutsideTheRootKeepsItsWholePathAndIgnoresTheSizeLimit) {
    TempWorkspace elsewhere;
    // Content 10 bytes over kMaxFileSize, written outside the workspace root.
    const std::string big(kMaxFileSize + 10, 'a');
    const auto file = elsewhere.write("big.txt", big);
    Indexer indexer = create_indexer(workspace.str());
    ASSERT_TRUE(index_single_file(indexer, *db, file.string()));
    // The stored path is the whole path given, and char_count and hash cover the full content,
    // with no truncation at the size limit.
    EXPECT_EQ(query("SELECT path, char_count, hash FROM files"),
              file.string() + "|" + std::to_string(big.size()) + "|" + sha256_hex(big) + "|\n");
}

TEST_F(IndexWorkspaceTest, SingleFileReadFailureIsReturned) {
    Indexer indexer = create_indexer(workspace.str());
    auto result = index_single_file(indexer, *db, workspace.str() + "/missing.py");
    ASSERT_FALSE(result);
    // A missing file's open error is returned as the system message followed by its errno.
    EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vesk
