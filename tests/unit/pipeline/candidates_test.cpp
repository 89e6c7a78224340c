/*
 * Tests how the pipeline gathers candidate files. Query splitting and per-file token estimates are
 * checked as pure functions. collect_pivot_candidates is run against a graph store and search
 * engine that PipelineStoreTest fills by hand. list_changed_files is run against real git
 * repositories built in the temporary workspace. Candidate lists are compared whole, so each test
 * pins both the order and the token estimates: symbol hits come first, documents found by BM25
 * join after them, and files git reports as changed are moved to the front, also when the
 * workspace is a folder one or two levels below the repository root.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "graph/statement.hpp"
#include "pipeline/candidates.hpp"
#include "support/case_names.hpp"
#include "support/git_process.hpp"
#include "unit/pipeline/pipeline_fixture.hpp"

namespace vesk {
namespace {

// The largest 64-bit value, used to show that the token estimate saturates instead of wrapping.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Words break at spaces and punctuation but keep digits and underscores inside them. A word is
// kept only when it is longer than two bytes, so "ab" goes while the four-byte "жы" stays, and
// case and repeats stay as written.
TEST(SplitQueryTermsTest, WordsLongerThanTwoBytes) {
    struct Case {
        std::string task;
        std::vector<std::string_view> words;
    };
    const Case cases[] = {
        {"fix the token_expiry error in auth", {"fix", "the", "token_expiry", "error", "auth"}},
        {"a to be or", {}},
        {"ab жы", {"жы"}},  // two Cyrillic letters are four bytes
        {"Parse, parse! PARSE?", {"Parse", "parse", "PARSE"}},
        {"getX2Value()->run", {"getX2Value", "run"}},
        {"__init__ x_y", {"__init__", "x_y"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_query_terms(c.task), c.words) << c.task;
}

// The estimate is the character count divided by four while that quarter is above zero, else 50
// per symbol. 4000 chars give 1000 whatever the 7 symbols; 3 chars round down to 0, so 2 symbols
// give 100; 0 chars with 4 symbols give 200; and a missing count with kMax symbols stays at kMax
// instead of wrapping.
TEST(EstimateFileTokensTest, CharCountQuarterElseFiftyPerSymbol) {
    struct Case {
        std::optional<std::int64_t> char_count;
        std::uint64_t symbols;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {4000, 7, 1000}, {3, 2, 100}, {std::nullopt, 3, 150}, {0, 0, 0}, {0, 4, 200}, {std::nullopt, kMax, kMax},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(estimate_file_tokens(c.char_count, c.symbols), c.expected)
            << c.char_count.value_or(-1) << " chars, " << c.symbols << " symbols";
    }
}

class CollectCandidatesTest : public testing::PipelineStoreTest {};

// A document found only by BM25 joins after the symbol hits; one already a candidate is only
// recorded again.
TEST_F(CollectCandidatesTest, DocumentsJoinAfterSymbolHits) {
    add_file("src/parse.rs", "rust", 400, {"parse_input"});
    add_file("README.md", "markdown", 80, {"Overview"});
    add_file("docs/parse.md", "markdown", 40, {"Parsing parse_input"});
    workspace.write("README.md", "# Overview\nHow we parse input.\n");
    workspace.write("docs/parse.md", "# Parsing parse_input\nparse parse\n");
    auto found = collect_pivot_candidates(*db, *search, IndexedTrees(workspace.str()), "parse_input parse");
    ASSERT_TRUE(found) << found.error().message();
    // Token estimates are the character counts over four: 400 gives 100, 40 gives 10 and 80 gives
    // 20. docs/parse.md is already a candidate when its document hit arrives, and README.md, whose
    // only match is "parse" in its text, comes last.
    EXPECT_EQ(found->candidates, (std::vector<PivotCandidate>{
                                     {"src/parse.rs", 1, 100}, {"docs/parse.md", 1, 10}, {"README.md", 1, 20}}));
    // Both Markdown files count as indexed documents and as BM25 hits, though only README.md adds
    // a new candidate.
    EXPECT_EQ(found->coverage.indexed_doc_files, 2u);
    EXPECT_EQ(found->coverage.bm25_hits, 2u);
    // file_paths records every hit in turn, so the files found more than once repeat here, while
    // candidates holds each path once.
    EXPECT_EQ(found->file_paths, (std::vector<std::string>{"src/parse.rs", "docs/parse.md", "src/parse.rs",
                                                           "docs/parse.md", "docs/parse.md", "README.md"}));
    EXPECT_EQ(found->languages.at("README.md"), "markdown");
}

// Documents of equal score keep ascending byte order of their paths, whatever order the store
// holds them in.
TEST_F(CollectCandidatesTest, EqualDocumentsInPathByteOrder) {
    // Byte order puts 'B' (0x42) before '_' (0x5F) before 'a', and "a b.md" before "a.md" because
    // a space sorts below '.'. The two-byte "é" starts with 0xC3, so it comes last.
    const std::vector<std::string> paths = {"z.md", "B.md", "é.md", "a b.md", "a.md", "_.md"};
    for (const auto& path : paths) {
        add_file(path, "markdown", 40, {});
        workspace.write(path, "token expiry\n");
    }
    auto found = collect_pivot_candidates(*db, *search, IndexedTrees(workspace.str()), "token expiry");
    ASSERT_TRUE(found) << found.error().message();
    std::vector<std::string> ranked;
    for (const auto& candidate : found->candidates) ranked.push_back(candidate.path);
    EXPECT_EQ(ranked, (std::vector<std::string>{"B.md", "_.md", "a b.md", "a.md", "z.md", "é.md"}));
}

// A files row that cannot be read fails the call with the error of the read of all files.
TEST_F(CollectCandidatesTest, UnreadableFileRowFailsAsTheFileListDoes) {
    add_file("src/a.rs", "rust", 400, {"parse_input"});
    // Storing the language as a blob makes the row unreadable as text; the expected message names
    // it as column index 2.
    ASSERT_TRUE(db->with_connection(
        [](sqlite3* c) { return run_batch(c, "UPDATE files SET language = X'00' WHERE path = 'src/a.rs';"); }));
    auto found = collect_pivot_candidates(*db, *search, IndexedTrees(workspace.str()), "parse_input");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "Invalid column type Blob at index: 2, name: language");
}

TEST_F(CollectCandidatesTest, StoreFailureFailsTheCall) {
    // A throw inside with_connection escapes to the caller and leaves the store in a state where
    // the next call fails. rfind with position 0 returns 0 only when the message starts with the
    // prefix.
    EXPECT_THROW(db->with_connection([](sqlite3*) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    auto found = collect_pivot_candidates(*db, *search, IndexedTrees(workspace.str()), "anything");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message().rfind("DB mutex poisoned: ", 0), 0u);
}

class ListChangedFilesTest : public testing::PipelineStoreTest {
protected:
    // Runs git with the given arguments inside the workspace root.
    void git(const std::vector<std::string>& arguments) {
        testing::git_in(workspace.str(), arguments);
    }
};

TEST_F(ListChangedFilesTest, PathsGitPrintsAsChanged) {
    workspace.write("kept.txt", "a\n");
    workspace.write("dir/edited.txt", "a\n");
    workspace.write("spaced name.txt", "a\n");
    git({"init", "-q"});
    git({"add", "."});
    // The committer identity is given on the command line because the fixture keeps git from
    // reading any user configuration.
    git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "base"});
    workspace.write("dir/edited.txt", "b\n");
    workspace.write("spaced name.txt", "b\n");
    workspace.write("untracked.txt", "b\n");
    // The untracked file and the unchanged kept.txt are left out, and a name with a space comes
    // back as written, not quoted.
    EXPECT_EQ(list_changed_files(workspace.str()), (PathSet{"dir/edited.txt", "spaced name.txt"}));
}

// git quotes a name outside ASCII in its own list; the changed file is still its row, ranked first.
TEST_F(ListChangedFilesTest, ChangedNameOutsideAsciiIsRankedFirst) {
    workspace.write("a.rs", "fn main_loop() {}\n");
    workspace.write("caf\xc3\xa9.py", "def load():\n    pass\n");
    git({"init", "-q"});
    git({"add", "."});
    git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "base"});
    workspace.write("caf\xc3\xa9.py", "def load():\n    return 1\n");
    add_file("a.rs", "rust", 40, {"main_loop"});
    add_file("caf\xc3\xa9.py", "python", 40, {"load"});

    // The query matches only a.rs's symbol, and both files have 40 characters and so 10 tokens.
    // café.py is ranked first only because git reports it as changed.
    auto found = collect_pivot_candidates(*db, *search, IndexedTrees(workspace.str()), "main_loop");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->candidates, (std::vector<PivotCandidate>{{"caf\xc3\xa9.py", 1, 10}, {"a.rs", 1, 10}}));
    EXPECT_EQ(found->coverage.git_diff_boosted, 1u);
}

TEST_F(ListChangedFilesTest, NoRepositoryOrNoCommitGivesNothing) {
    EXPECT_EQ(list_changed_files(workspace.str()), PathSet{});
    git({"init", "-q"});
    EXPECT_EQ(list_changed_files(workspace.str()), PathSet{});  // HEAD does not exist yet
    // A directory that does not exist gives the same empty set, not an error.
    EXPECT_EQ(list_changed_files(workspace.str() + "/missing"), PathSet{});
}

// name labels an instantiation; prefix is the workspace's folder below the repository root,
// written with its trailing slash.
struct NestedCase {
    const char* name;
    const char* prefix;
};

class NestedWorkspaceChangesTest : public testing::PipelineStoreTest,
                                   public ::testing::WithParamInterface<NestedCase> {
protected:
    // The prefix's trailing slash carries through, so the root passed on ends in '/'.
    std::string workspace_root() const { return workspace.str() + "/" + GetParam().prefix; }
};

// In a workspace that is a folder inside a bigger repository, the changed set holds the
// workspace's own changed files by their paths from the workspace root; the top's changed
// README.md is not the workspace's unchanged one, so it is not ranked first.
TEST_P(NestedWorkspaceChangesTest, OnlyTheWorkspacesOwnFilesCountAsChanged) {
    testing::commit_nested_workspace(workspace, GetParam().prefix);
    EXPECT_EQ(list_changed_files(workspace_root()), (PathSet{"src/lib.rs"}));

    add_file("README.md", "markdown", 40, {});
    add_file("src/lib.rs", "rust", 40, {"load"});
    add_file("src/main.rs", "rust", 40, {"main_loop"});
    auto found = collect_pivot_candidates(*db, *search, IndexedTrees(workspace_root()), "main_loop");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->candidates, (std::vector<PivotCandidate>{{"src/lib.rs", 1, 10}, {"src/main.rs", 1, 10}}));
    EXPECT_EQ(found->coverage.git_diff_boosted, 1u);
}

// Runs the nested-workspace test once with the workspace one folder deep and once two folders
// deep.
INSTANTIATE_TEST_SUITE_P(Depths, NestedWorkspaceChangesTest,
                         ::testing::Values(NestedCase{"OneFolderDeep", "pkg/"},
                                           NestedCase{"TwoFoldersDeep", "group/pkg/"}),
                         testing::NamedCase());

}  // namespace
}  // namespace vesk
