// A pass reads its files long after the walk vetted them. Whatever a file is replaced by in
// between (a link out of the tree, a FIFO), the pass reads nothing outside the tree, never waits,
// and goes on with the other files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "graph/file_queries.hpp"
#include "graph/graph_db.hpp"
#include "indexer/file_collection.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/indexer.hpp"
#include "indexer/parallel_parsing.hpp"
#include "support/case_names.hpp"
#include "support/office_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/sqlite_text.hpp"
#include "support/store_sql.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Swap { LinkOut, LinkInside, Fifo, FolderLinkOut };

struct SwapCase {
    const char* name;
    const char* path;  // in the tree; it sorts last, after the filler files
    void (*write)(const fs::path& file, const std::string& word);
    Swap swap;
    ParsedFile::Outcome outcome;
    const char* error;   // the failure's message; empty when the file is parsed
    const char* symbol;  // the one symbol stored for the file; empty when it fails
};

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

void markdown(const fs::path& file, const std::string& word) { write_text(file, "# " + word + " Heading\n"); }

void pdf(const fs::path& file, const std::string& word) {
    testing::PdfBuilder builder;
    builder.add_text_page("BT (" + word + ") Tj ET");
    write_text(file, builder.build());
}

void docx(const fs::path& file, const std::string& word) {
    testing::write_zip(file, testing::docx_parts(testing::word_paragraph({word})));
}

// The tree holds filler files and the file of the case; beside the tree lies a file of the same
// name and kind saying "Secret", which must never reach the index.
class SwappedFileTest : public ::testing::TestWithParam<SwapCase> {
protected:
    void SetUp() override {
        for (int i = 0; i < 8; ++i) {
            const std::string number = std::to_string(i);
            workspace.write("tree/f" + number + ".py", "def filler_" + number + "():\n    pass\n");
        }
        GetParam().write(tree() / GetParam().path, "Inside");
        workspace.write("tree/inside/target.md", "# Other Inside Heading\n");
        GetParam().write(workspace.write("outside/.keep", "").parent_path() / GetParam().path, "Secret");
        db = *GraphDB::open(workspace.str() + "/index.db");
    }

    fs::path tree() const { return workspace.path() / "tree"; }

    void swap() const {
        const fs::path file = tree() / GetParam().path;
        fs::remove(file);
        switch (GetParam().swap) {
            case Swap::LinkOut: fs::create_symlink(fs::path("..") / "outside" / GetParam().path, file); break;
            case Swap::LinkInside: fs::create_symlink(fs::path("inside") / "target.md", file); break;
            case Swap::Fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); break;
            case Swap::FolderLinkOut: {
                // The file's own name stays a plain file: only the folder on its way leads out.
                const fs::path folder = file.parent_path();
                fs::remove_all(folder);
                fs::create_symlink(fs::path("..") / "outside" / folder.filename(), folder);
                break;
            }
        }
    }

    // Parses and stores the walked files as a pass does, on a thread of its own so that a parse
    // that waits fails the test instead of hanging it. Returns the outcome of the case's file.
    std::optional<ParsedFile> parse_and_store(const WalkResult& walk, const std::string& root) {
        auto parsed = std::async(std::launch::async, [&] {
            std::optional<ParsedFile> swapped;
            ParallelParser parser(
                walk.files_to_index, walk.sizes_to_index,
                [&](const FileEntry& entry) { return walk.source_of(root, entry.path); }, 4);
            for (const FileEntry& entry : walk.files_to_index) {
                ParsedFile outcome = *parser.next();
                if (entry.path == GetParam().path) swapped = outcome;
                (void)store_parsed_file(*db, entry, std::move(outcome));
            }
            return swapped;
        });
        if (parsed.wait_for(20s) == std::future_status::ready) return parsed.get();
        // A reader is waiting for a writer on the FIFO: give it one, so that the test can end.
        const int writer = ::open((tree() / GetParam().path).c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        parsed.wait();
        ADD_FAILURE() << "the pass waited on " << GetParam().path;
        return std::nullopt;
    }

    std::string query(const std::string& sql) { return testing::query_rows(*db, sql); }

    testing::TempWorkspace workspace;
    std::shared_ptr<GraphDB> db;
};

TEST_P(SwappedFileTest, ReadsOnlyWhatTheTreeHoldsAndGoesOn) {
    const SwapCase& c = GetParam();
    Indexer indexer = create_indexer(tree().string(), 4);
    const WalkResult walk = collect_files(indexer.walk_config, nullptr);
    ASSERT_EQ(walk.files_to_index.size(), 10u);
    ASSERT_EQ(walk.files_to_index.back().path, c.path);
    swap();

    const auto parsed = parse_and_store(walk, indexer.root);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->outcome, c.outcome);
    EXPECT_EQ(parsed->error.message(), c.error);
    const std::string symbols =
        query("SELECT nodes.name FROM nodes JOIN files ON nodes.file_id = files.id WHERE files.path = '" +
              std::string(c.path) + "'");
    EXPECT_EQ(symbols, std::string(c.symbol).empty() ? "" : std::string(c.symbol) + "|\n");
    EXPECT_EQ(query("SELECT count(*) FROM nodes WHERE name LIKE '%Secret%' OR signature LIKE '%Secret%'"), "0|\n");
    EXPECT_EQ(query("SELECT count(*) FROM files WHERE path LIKE 'f%.py'"), "8|\n");
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedFileTest,
    ::testing::Values(
        SwapCase{"markdown_for_a_link_out", "zz.md", markdown, Swap::LinkOut, ParsedFile::Outcome::Failed,
                 "Is a link out of the indexed tree", ""},
        SwapCase{"pdf_for_a_link_out", "zz.pdf", pdf, Swap::LinkOut, ParsedFile::Outcome::DocumentFailed,
                 "Is a link out of the indexed tree", ""},
        SwapCase{"markdown_for_a_link_inside", "zz.md", markdown, Swap::LinkInside, ParsedFile::Outcome::Parsed, "",
                 "Other Inside Heading"},
        SwapCase{"pdf_for_a_fifo", "zz.pdf", pdf, Swap::Fifo, ParsedFile::Outcome::DocumentFailed,
                 "Is not a regular file", ""},
        SwapCase{"docx_for_a_fifo", "zz.docx", docx, Swap::Fifo, ParsedFile::Outcome::DocumentFailed,
                 "Is not a regular file", ""},
        SwapCase{"markdown_folder_for_a_link_out", "zz/doc.md", markdown, Swap::FolderLinkOut,
                 ParsedFile::Outcome::Failed, "Is a link out of the indexed tree", ""},
        SwapCase{"pdf_folder_for_a_link_out", "zz/doc.pdf", pdf, Swap::FolderLinkOut,
                 ParsedFile::Outcome::DocumentFailed, "Is a link out of the indexed tree", ""}),
    testing::NamedCase());

// A file whose edges into a re-indexed file went with it gets them back from its stored
// references, never by a read: a link swapped in for it, to a copy outside the tree, is not
// followed, and its rows stay as they were stored.
TEST(RestoredEdgesTest, ADependentSwappedForALinkOutIsNotRead) {
    testing::TempWorkspace workspace;
    const std::string caller = "export function caller() {\n  return target();\n}\n";
    workspace.write("tree/a.js", caller);
    workspace.write("tree/b.js", "export function target() { return 1; }\n");
    workspace.write("outside/a.js", caller);
    auto db = *GraphDB::open(workspace.str() + "/index.db");
    const std::string root = (workspace.path() / "tree").string();
    Indexer indexer = create_indexer(root);
    ASSERT_TRUE(index_workspace(indexer, *db, nullptr));
    const auto edges = [&] { return testing::query_rows(*db, "SELECT count(*) FROM edges"); };
    ASSERT_EQ(edges(), "1|\n");

    const std::string stored_hash = get_file_hashes(*db)->at("a.js");
    fs::remove(workspace.path() / "tree" / "a.js");
    fs::create_symlink(fs::path("..") / "outside" / "a.js", workspace.path() / "tree" / "a.js");
    workspace.write("tree/b.js", "\nexport function target() { return 1; }\n");
    ASSERT_TRUE(index_single_file(indexer, *db, root + "/b.js"));
    EXPECT_EQ(edges(), "1|\n");
    EXPECT_EQ(get_file_hashes(*db)->at("a.js"), stored_hash);
}

}  // namespace
}  // namespace vesk
