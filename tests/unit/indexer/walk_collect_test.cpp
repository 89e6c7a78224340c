/*
 * Tests collect_files, which turns a root and a WalkConfig into a WalkResult. That result holds
 * every accepted file with its root-relative path, language and content hash, the subset due for
 * indexing against a map of previous hashes, and the previous paths no longer found. The fixture
 * points git configuration at an empty temporary home and builds a config with fixed excluded
 * names and root/.vesk/ignore as the extra ignore file. Most tests compare sorted path lists, and
 * the last ones read all_files in walk order to check how entries are ordered.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/logger.hpp"
#include "indexer/content_hash.hpp"
#include "indexer/file_collection.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Sorting makes a comparison independent of walk order; the order tests read all_files directly
// instead.
std::vector<std::string> paths_of(const std::vector<FileEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Takes the list by value so that a brace list of expected paths can be sorted and returned in one
// call.
std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

class CollectFilesTest : public ::testing::Test {
protected:
    // The home workspace is where the walk finds .gitconfig, as the global-excludes test shows, so
    // only a file that a test writes there can add rules.
    void SetUp() override { env.isolate_git(home.str()); }

    // Excluded names match exactly and case-sensitively at any depth, for folders and files alike.
    WalkConfig config_for(const fs::path& root) const {
        WalkConfig config;
        config.root = root;
        config.exclude_dirs = {"node_modules", "venv", "__pycache__", "coverage", "vendor", "out"};
        config.ignore_file = root / ".vesk" / "ignore";
        return config;
    }

    // Only all_files is compared; with no previous hashes given, files_to_index is not looked at
    // here.
    std::vector<std::string> walk(const fs::path& root) const {
        return paths_of(collect_files(config_for(root), nullptr).all_files);
    }

    std::vector<std::string> walk() const { return walk(ws.path()); }

    testing::TempWorkspace home;
    testing::TempWorkspace ws;
    testing::ScopedEnvironment env;
};

// Traced: out as a plain file is dropped, and src/out and src/vendor are dropped at depth, but
// Out/ and Vendor/ stay because case differs, and outer/ stays because a name is not matched as a
// prefix.
TEST_F(CollectFilesTest, SkipsExcludedNamesAtAnyDepthForFilesAndFolders) {
    for (const char* path : {"node_modules/a.js", "src/vendor/b.js", "deep/x/__pycache__/c.py", "out", "src/out/d.js",
                             "venv/e.py", "coverage/f.json", "Out/g.js", "Vendor/h.js", "src/main.rs", "outer/i.js"}) {
        ws.write(path, "x");
    }
    EXPECT_EQ(walk(), sorted({"Out/g.js", "Vendor/h.js", "outer/i.js", "src/main.rs"}));
}

// A name appended to exclude_dirs drops both the folder dist and the plain file src/dist.
TEST_F(CollectFilesTest, ExcludeNamesFromConfigurationApplyToo) {
    ws.write("dist/a.js", "x");
    ws.write("src/dist", "x");
    ws.write("src/b.js", "x");
    WalkConfig config = config_for(ws.path());
    config.exclude_dirs.push_back("dist");
    EXPECT_EQ(paths_of(collect_files(config, nullptr).all_files), std::vector<std::string>{"src/b.js"});
}

// Of .vesk only the files directly in history whose names end in lowercase .jsonl come back.
// notes.txt, old.JSONL and sub/log.jsonl are left out, and so are the other .vesk files. The log
// follows the tree's files, gets the jsonl language, and its hash is that of its bytes.
TEST_F(CollectFilesTest, NeverWalksVeskButTakesItsHistoryLogs) {
    for (const char* path : {".vesk/index.db", ".vesk/config.json", ".vesk/ignore", ".vesk/session-memory.json",
                             ".vesk/history/notes.txt", ".vesk/history/old.JSONL", ".vesk/history/sub/log.jsonl"}) {
        ws.write(path, "{}");
    }
    ws.write(".vesk/history/log-2025-01.jsonl", "{\"query\":\"q\"}\n");
    ws.write("a.md", "# A\n");
    const WalkResult result = collect_files(config_for(ws.path()), nullptr);
    ASSERT_EQ(result.all_files.size(), 2u);
    EXPECT_EQ(result.all_files[0].path, "a.md");
    EXPECT_EQ(result.all_files[0].language, "markdown");
    EXPECT_EQ(result.all_files[1].path, ".vesk/history/log-2025-01.jsonl");
    EXPECT_EQ(result.all_files[1].language, "jsonl");
    EXPECT_EQ(result.all_files[1].hash, sha256_hex("{\"query\":\"q\"}\n"));
}

// Neither *.jsonl nor .vesk/ in .ignore, nor .vesk in exclude_dirs, drops a history log. A
// max_file_size of 50 still drops the 100-byte log while the 3-byte one stays.
TEST_F(CollectFilesTest, HistoryLogsIgnoreTheRulesButNotTheSizeLimit) {
    ws.write(".ignore", "*.jsonl\n.vesk/\n");
    ws.write(".vesk/history/log-2025-01.jsonl", "{}\n");
    ws.write(".vesk/history/log-2025-02.jsonl", std::string(100, 'x'));
    WalkConfig config = config_for(ws.path());
    config.max_file_size = 50;
    config.exclude_dirs.push_back(".vesk");
    EXPECT_EQ(paths_of(collect_files(config, nullptr).all_files),
              std::vector<std::string>{".vesk/history/log-2025-01.jsonl"});
}

// Outside a repository only .ignore applies, so b.md goes and a.txt stays. A .jj or a .git folder
// at the root turns .gitignore on as well, which leaves only c.rs.
TEST_F(CollectFilesTest, AppliesGitignoreOnlyInsideARepository) {
    ws.write(".gitignore", "*.txt\n");
    ws.write(".ignore", "*.md\n");
    ws.write("a.txt", "x");
    ws.write("b.md", "x");
    ws.write("c.rs", "x");
    EXPECT_EQ(walk(), sorted({"a.txt", "c.rs"}));
    fs::create_directory(ws.path() / ".jj");
    EXPECT_EQ(walk(), std::vector<std::string>{"c.rs"});
    fs::remove(ws.path() / ".jj");
    fs::create_directory(ws.path() / ".git");
    EXPECT_EQ(walk(), std::vector<std::string>{"c.rs"});
}

// build/ skips folders at any depth but not the plain file tools/build. The negations in
// .vesk/ignore bring back neither keep.txt, dropped by .gitignore, nor kept.log, dropped by
// .ignore.
TEST_F(CollectFilesTest, ExtraIgnoreFileSkipsBuildFoldersButCannotOverruleGitignore) {
    fs::create_directory(ws.path() / ".git");
    ws.write(".vesk/ignore", "build/\n!keep.txt\n!kept.log\n");
    ws.write(".gitignore", "keep.txt\n");
    ws.write(".ignore", "*.log\n");
    for (const char* path : {"build/a.c", "src/build/b.c", "tools/build", "keep.txt", "kept.log", "main.c"}) {
        ws.write(path, "x");
    }
    EXPECT_EQ(walk(), sorted({"main.c", "tools/build"}));
}

// Traced: with the working directory at the root, docs/a.md and /top.txt match only those two root
// paths, so other/docs/a.md and sub/top.txt stay.
TEST_F(CollectFilesTest, ExtraIgnoreFileIsAnchoredAtTheWorkingDirectory) {
    ws.write(".vesk/ignore", "docs/a.md\n/top.txt\n");
    for (const char* path : {"docs/a.md", "docs/b.md", "other/docs/a.md", "top.txt", "sub/top.txt"}) ws.write(path, "x");
    {
        testing::ScopedWorkingDirectory cwd(ws.path());
        EXPECT_EQ(walk("."), sorted({"docs/b.md", "other/docs/a.md", "sub/top.txt"}));
    }
    {
        // From the folder above, the same patterns would have to name "<ws>/docs/a.md".
        testing::ScopedWorkingDirectory cwd(ws.path().parent_path());
        EXPECT_EQ(walk(ws.path().filename()), sorted({"docs/a.md", "docs/b.md", "other/docs/a.md", "sub/top.txt",
                                                      "top.txt"}));
    }
    // From docs, walking .. skips nothing, as from the parent folder.
    testing::ScopedWorkingDirectory cwd(ws.path() / "docs");
    EXPECT_EQ(walk(".."), sorted({"docs/a.md", "docs/b.md", "other/docs/a.md", "sub/top.txt", "top.txt"}));
}

// Hidden names are skipped at any depth. Negating both .github and workflow.yml in .ignore brings
// back that file, while .env, .config and src/.cache stay out.
TEST_F(CollectFilesTest, SkipsHiddenEntriesUnlessAPatternKeepsThem) {
    for (const char* path : {".github/workflow.yml", ".env", ".config/x.json", "src/.cache/y.js", "src/z.js"}) {
        ws.write(path, "x");
    }
    EXPECT_EQ(walk(), std::vector<std::string>{"src/z.js"});
    ws.write(".ignore", "!.github\n!workflow.yml\n");
    EXPECT_EQ(walk(), sorted({".github/workflow.yml", "src/z.js"}));
}

// Traced: .gitignore drops the .txt files, but the root .ignore's !a.txt keeps a.txt and
// sub/a.txt. In sub, the .gitignore negations would revive b.txt and c.txt, but sub/.ignore drops
// b.txt, so only c.txt returns. x.txt stays dropped.
TEST_F(CollectFilesTest, RespectsThePrecedenceBetweenSources) {
    fs::create_directory(ws.path() / ".git");
    ws.write(".gitignore", "*.txt\n");
    ws.write(".ignore", "!a.txt\n");
    ws.write("sub/.ignore", "b.txt\n");
    ws.write("sub/.gitignore", "!b.txt\n!c.txt\n");
    for (const char* path : {"a.txt", "x.txt", "sub/b.txt", "sub/c.txt", "sub/a.txt"}) ws.write(path, "x");
    // .ignore beats .gitignore; a deeper file of one kind beats a higher one.
    EXPECT_EQ(walk(), sorted({"a.txt", "sub/a.txt", "sub/c.txt"}));
}

TEST_F(CollectFilesTest, AppliesIgnoreFilesOfTheFoldersAboveTheRoot) {
    ws.write(".ignore", "*.tmp\n");
    ws.write("proj/a.tmp", "x");
    ws.write("proj/b.rs", "x");
    ws.write("proj/.gitignore", "b.rs\n");
    EXPECT_EQ(walk(ws.path() / "proj"), std::vector<std::string>{"b.rs"});
    // The repository marker above the root turns the root's .gitignore on.
    fs::create_directory(ws.path() / ".git");
    EXPECT_EQ(walk(ws.path() / "proj"), std::vector<std::string>{});
}

// core.excludesFile, with ~ resolved against home, applies only once .git exists. There its
// /only-top.c is anchored at the root, so sub/only-top.c stays. The rules in .git/info/exclude
// then win over it: !a.bak revives a.bak, and sub/b.c is dropped.
TEST_F(CollectFilesTest, UsesTheGlobalExcludesFileInsideRepositoriesOnly) {
    home.write(".gitconfig", "[core]\n\texcludesFile = ~/global.ignore\n");
    home.write("global.ignore", "*.bak\n/only-top.c\n");
    for (const char* path : {"a.bak", "only-top.c", "sub/only-top.c", "sub/b.c"}) ws.write(path, "x");
    EXPECT_EQ(walk(), sorted({"a.bak", "only-top.c", "sub/b.c", "sub/only-top.c"}));
    fs::create_directories(ws.path() / ".git/info");
    EXPECT_EQ(walk(), sorted({"sub/b.c", "sub/only-top.c"}));
    ws.write(".git/info/exclude", "sub/b.c\n!a.bak\n");
    EXPECT_EQ(walk(), sorted({"a.bak", "sub/only-top.c"}));
}

// A file of exactly kMaxFileSize bytes is kept and one byte more is skipped. The skip is logged at
// debug level with both sizes and the path, and the default filter is reinstalled afterwards so
// that later tests log as before.
TEST_F(CollectFilesTest, AcceptsFilesUpToTheSizeLimitAndLogsLargerOnes) {
    const auto make_sized = [&](const char* name, std::uint64_t size) {
        ws.write(name, "");
        fs::resize_file(ws.path() / name, size);
    };
    make_sized("exact.bin", kMaxFileSize);
    make_sized("over.bin", kMaxFileSize + 1);
    std::vector<std::string> warnings;
    log::install(log::Filter::parse("debug", warnings), false);
    ::testing::internal::CaptureStderr();
    const WalkResult result = collect_files(config_for(ws.path()), nullptr);
    const std::string log_text = ::testing::internal::GetCapturedStderr();
    log::install(log::Filter::default_filter(), false);
    EXPECT_EQ(paths_of(result.all_files), std::vector<std::string>{"exact.bin"});
    EXPECT_NE(log_text.find("DEBUG vesk_daemon::indexer::walker] Skipping oversized file (5242881 bytes > 5242880 "
                            "limit): over.bin"),
              std::string::npos)
        << log_text;
}

// Files of /proc report size 0 whatever they hold; the limit holds for what a read finds.
TEST_F(CollectFilesTest, FilesHoldingMoreThanTheirSizeSaysAreOversized) {
    struct stat info {};
    // Skipped where this file is missing. It reports size 0, yet a read finds more than 10 bytes,
    // and the log's 11 shows that counting stops at one byte past the limit.
    if (::stat("/proc/self/net/dev", &info) != 0) GTEST_SKIP() << "no /proc/self/net/dev";
    ASSERT_EQ(info.st_size, 0);
    WalkConfig config = config_for("/proc/self/net");
    config.max_file_size = 10;
    std::vector<std::string> warnings;
    log::install(log::Filter::parse("debug", warnings), false);
    ::testing::internal::CaptureStderr();
    const WalkResult result = collect_files(config, nullptr);
    const std::string log_text = ::testing::internal::GetCapturedStderr();
    log::install(log::Filter::default_filter(), false);
    const auto paths = paths_of(result.all_files);
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "dev"), paths.end());
    EXPECT_NE(log_text.find("Skipping oversized file (11 bytes > 10 limit): dev\n"), std::string::npos) << log_text;
}

// Traced: .git/info and .gitignore link outside the tree and are not read, so a.md and b.rs stay.
// sub/.ignore links to rules/inside within the tree and drops sub/c.tmp, and that target is listed
// as an ordinary file.
TEST_F(CollectFilesTest, IgnoreFilesOfTheTreeAreReadThroughLinksInsideItOnly) {
    testing::TempWorkspace outside;
    outside.write("rules", "*.md\n");
    outside.write("info/exclude", "*.rs\n");
    fs::create_directories(ws.path() / ".git");
    fs::create_symlink(outside.path() / "info", ws.path() / ".git/info");
    fs::create_symlink(outside.path() / "rules", ws.path() / ".gitignore");
    ws.write("rules/inside", "*.tmp\n");
    for (const char* path : {"a.md", "b.rs", "sub/c.tmp", "sub/d.md"}) ws.write(path, "x");
    fs::create_symlink("../rules/inside", ws.path() / "sub/.ignore");
    EXPECT_EQ(walk(), sorted({"a.md", "b.rs", "rules/inside", "sub/d.md"}));
}

// A first walk with no previous hashes marks every file for indexing and deletes nothing; with
// that walk's own hashes nothing is due.
TEST_F(CollectFilesTest, ComparesWithThePreviousState) {
    ws.write("a.rs", "one");
    ws.write("b.rs", "two");
    const WalkConfig config = config_for(ws.path());
    const WalkResult first = collect_files(config, nullptr);
    EXPECT_EQ(paths_of(first.files_to_index), sorted({"a.rs", "b.rs"}));
    EXPECT_TRUE(first.deleted_paths.empty());

    PreviousHashes previous;
    for (const auto& entry : first.all_files) previous[entry.path] = entry.hash;
    EXPECT_TRUE(collect_files(config, &previous).files_to_index.empty());

    // Same size, new content; and a touch that changes nothing.
    ws.write("a.rs", "ONE");
    ::utimes((ws.path() / "b.rs").c_str(), nullptr);
    // A stored path that the walk no longer finds must come back in deleted_paths.
    previous["gone.rs"] = "ff";
    // a.rs changed content at the same size and is due, with its new hash. b.rs only got a new
    // modification time and is not due, yet all_files still lists both.
    const WalkResult second = collect_files(config, &previous);
    EXPECT_EQ(paths_of(second.files_to_index), std::vector<std::string>{"a.rs"});
    EXPECT_EQ(second.files_to_index[0].hash, sha256_hex("ONE"));
    EXPECT_EQ(second.deleted_paths, std::vector<std::string>{"gone.rs"});
    EXPECT_EQ(paths_of(second.all_files), sorted({"a.rs", "b.rs"}));
}

// Only the link to a file inside the tree is listed, under the link's own path and with the
// target's hash. Links to folders, links out of the tree, broken links, link loops, a FIFO, a link
// to it and a history log linking out are all left out.
TEST_F(CollectFilesTest, FollowsLinksToFilesInsideTheTreeOnly) {
    testing::TempWorkspace outside;
    outside.write("secret.txt", "secret");
    ws.write("real/target.txt", "inside");
    ws.write("real/nested.txt", "n");
    fs::create_symlink(ws.path() / "real/target.txt", ws.path() / "inside-link.txt");
    fs::create_symlink("real", ws.path() / "dir-link");
    fs::create_symlink(outside.path() / "secret.txt", ws.path() / "outside-link.txt");
    fs::create_symlink("missing", ws.path() / "broken-link");
    fs::create_symlink("loop-b", ws.path() / "loop-a");
    fs::create_symlink("loop-a", ws.path() / "loop-b");
    ASSERT_EQ(::mkfifo((ws.path() / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", ws.path() / "pipe-link");
    fs::create_directories(ws.path() / ".vesk/history");
    fs::create_symlink(outside.path() / "secret.txt", ws.path() / ".vesk/history/log-2025-01.jsonl");

    // Entries for the outside link and the FIFO are stored beforehand, so leaving them out shows
    // up as deletions.
    PreviousHashes previous{{"outside-link.txt", "00"}, {"pipe", "00"}};
    const WalkResult result = collect_files(config_for(ws.path()), &previous);
    EXPECT_EQ(paths_of(result.all_files), sorted({"inside-link.txt", "real/nested.txt", "real/target.txt"}));
    for (const auto& entry : result.all_files) {
        if (entry.path == "inside-link.txt") {
            EXPECT_EQ(entry.hash, sha256_hex("inside"));
        }
    }
    // Left out like unreadable files: not seen, so their stored rows count as deleted.
    EXPECT_EQ(sorted(result.deleted_paths), sorted({"outside-link.txt", "pipe"}));
}

// With the root given as ".", paths come back without a ./ prefix, as the exact comparison shows.
TEST_F(CollectFilesTest, WalksDepthFirstWithARelativeRoot) {
    for (const char* path : {"a/x.rs", "a/b/y.rs", "a/b/z.rs", "c.rs", "d/w.rs"}) ws.write(path, "x");
    testing::ScopedWorkingDirectory cwd(ws.path());
    const WalkResult result = collect_files(config_for("."), nullptr);
    std::vector<std::string> order;
    for (const auto& entry : result.all_files) order.push_back(entry.path);
    ASSERT_EQ(sorted(order), sorted({"a/b/y.rs", "a/b/z.rs", "a/x.rs", "c.rs", "d/w.rs"}));
    // Everything below one folder comes in one run.
    for (const std::string folder : {"a/", "a/b/"}) {
        std::vector<bool> inside;
        for (const auto& path : order) inside.push_back(path.starts_with(folder));
        const auto first = std::find(inside.begin(), inside.end(), true);
        // Searching in reverse and taking base() gives the position one past the last match.
        const auto last = std::find(inside.rbegin(), inside.rend(), true).base();
        EXPECT_TRUE(std::all_of(first, last, [](bool b) { return b; })) << folder;
    }
}

// The order decides which rows a search meets first, so it must not depend on the file system:
// each directory's entries come sorted by their names' bytes, whatever order they were made in.
TEST_F(CollectFilesTest, ListsEachDirectorySortedByNameBytes) {
    // Byte order puts A before _ before a, and the name with two non-ASCII bytes after every ASCII
    // name. In a, that folder's name is a prefix of its .rs twin, so the folder and its contents
    // come first. The history logs come last, in name order, although they were written in
    // reverse.
    for (const char* path :
         {"\xC3\xA9.rs", "b.rs", "a/\xC3\xA9.rs", "a/\xC3\xA9/k.rs", "a/z.rs", "a/B.rs", "_x.rs", "A.rs"}) {
        ws.write(path, path);
    }
    ws.write(".vesk/history/log-2025-02.jsonl", "{}\n");
    ws.write(".vesk/history/log-2025-01.jsonl", "{}\n");
    std::vector<std::string> order;
    for (const auto& entry : collect_files(config_for(ws.path()), nullptr).all_files) order.push_back(entry.path);
    EXPECT_EQ(order, (std::vector<std::string>{"A.rs", "_x.rs", "a/B.rs", "a/z.rs", "a/\xC3\xA9/k.rs", "a/\xC3\xA9.rs",
                                               "b.rs", "\xC3\xA9.rs", ".vesk/history/log-2025-01.jsonl",
                                               ".vesk/history/log-2025-02.jsonl"}));
}

// A missing root is no error: nothing is listed, and every previous path counts as deleted.
TEST_F(CollectFilesTest, AMissingRootGivesNothingAndDeletesEverything) {
    PreviousHashes previous{{"a.rs", "00"}};
    const WalkResult result = collect_files(config_for(ws.path() / "missing"), &previous);
    EXPECT_TRUE(result.all_files.empty());
    EXPECT_EQ(result.deleted_paths, std::vector<std::string>{"a.rs"});
}

}  // namespace
}  // namespace vesk
