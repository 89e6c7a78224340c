/*
 * Tests the workspace path guard and the compress_file tool handler. WorkspaceGuardTest builds a
 * temporary tree with a root, a sibling whose name extends the root's, an outside file and links
 * that cross the boundary. It then checks locate_in_workspace, resolve_in_workspace and
 * open_guarded_file against that tree, including a folder swapped for a link between the check and
 * the open. CompressFileTest drives handle_compress_file through the shared ToolTest state,
 * varying level, path and file size, and reads the token counters afterwards to show which calls
 * were counted. Relative paths resolve from the working directory, so tests that use them first
 * fix it with ScopedWorkingDirectory.
 */
#include "mcp/handlers/compress_file_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/scoped_environment.hpp"
#include "tool_fixture.hpp"
#include "workspace/path_guard.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

// Expected paths go through the same canonicalisation as the guard, so any link in the temporary
// folder's own path resolves the same way on both sides of a comparison.
std::string canonical_text(const fs::path& path) { return fs::canonical(path).string(); }

// The guard is tested with the root at <tmp>/proj, so that <tmp>/project is a sibling whose name
// begins with the root's name, <tmp>/outside.txt lies outside and <tmp> itself is a parent.
class WorkspaceGuardTest : public ::testing::Test {
protected:
    // Each link is made after its target: link_out.txt leads from inside the root to outside.txt,
    // link_in.py leads from <tmp> into the root, and up leads from inside the root back to <tmp>.
    void SetUp() override {
        tmp.write("proj/src/main.py", "def main():\n    pass\n");
        tmp.write("project/secret.txt", "sibling\n");
        tmp.write("outside.txt", "outside\n");
        fs::create_symlink(tmp.path() / "outside.txt", tmp.path() / "proj" / "link_out.txt");
        fs::create_symlink(tmp.path() / "proj" / "src" / "main.py", tmp.path() / "link_in.py");
        fs::create_directory_symlink(tmp.path(), tmp.path() / "proj" / "up");
    }

    // root() is left uncanonicalised, so the guard must resolve it itself; at() joins a path to
    // <tmp>, not to the root.
    std::string root() const { return (tmp.path() / "proj").string(); }
    std::string at(const std::string& relative) const { return (tmp.path() / relative).string(); }

    TempWorkspace tmp;
};

// An empty error means the case must succeed, and an empty relative means the root itself.
struct GuardCase {
    std::string requested;    // relative to <tmp> unless absolute
    std::string relative;     // expected canonical path below the root
    std::string error = "";   // expected failure, {} standing for the requested path as passed
};

TEST_F(WorkspaceGuardTest, AcceptsOnlyObjectsBelowTheCanonicalRoot) {
    // These cases separate components from characters: proj/up/outside.txt starts with the root's
    // text, but up resolves to <tmp>, so it lands outside. project/secret.txt starts with the
    // characters "proj", so only a check on whole components refuses it. "." is <tmp>, a parent of
    // the root, and is also outside.
    const GuardCase cases[] = {
        {"proj/src/main.py", "src/main.py"},
        {"proj//src/./main.py", "src/main.py"},
        {"proj/src/../src/main.py", "src/main.py"},
        {"proj", ""},
        {"link_in.py", "src/main.py"},
        {"proj/link_out.txt", "", "Access denied: '{}' is outside the workspace"},
        {"proj/up/outside.txt", "", "Access denied: '{}' is outside the workspace"},
        {"proj/../outside.txt", "", "Access denied: '{}' is outside the workspace"},
        {"project/secret.txt", "", "Access denied: '{}' is outside the workspace"},
        {"outside.txt", "", "Access denied: '{}' is outside the workspace"},
        {".", "", "Access denied: '{}' is outside the workspace"},
        {"/etc/passwd", "", "Access denied: '{}' is outside the workspace"},
        {"proj/missing.py", "", "Cannot resolve path '{}': No such file or directory (os error 2)"},
        {"proj/src/main.py/x", "", "Cannot resolve path '{}': Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        // /etc/passwd is passed unchanged and every other case is made absolute under <tmp>; that
        // absolute text is also what the error messages must repeat.
        const std::string requested = c.requested.starts_with('/') ? c.requested : at(c.requested);
        auto located = locate_in_workspace(requested, root());
        if (c.error.empty()) {
            ASSERT_TRUE(located) << c.requested << ": " << located.error().message();
            EXPECT_EQ(located->relative, c.relative) << c.requested;
            // canonical must be the fully resolved path, so link_in.py reports its target's path
            // inside the root, not the link's own path.
            EXPECT_EQ(located->canonical, canonical_text(requested)) << c.requested;
        } else {
            std::string expected = c.error;
            // The message quotes the path exactly as it was passed, so {} becomes the absolute
            // <tmp> path, not the case's short form.
            expected.replace(expected.find("{}"), 2, requested);
            ASSERT_FALSE(located) << c.requested;
            EXPECT_EQ(located.error().message(), expected);
        }
    }
}

TEST_F(WorkspaceGuardTest, RelativePathsResolveAgainstTheWorkingDirectory) {
    // The root stays absolute while the requested path is relative, so main.py is found in
    // proj/src and not looked up in the root.
    ScopedWorkingDirectory cwd(tmp.path() / "proj" / "src");
    EXPECT_EQ(resolve_in_workspace("main.py", root()).value_or("<error>"), canonical_text(at("proj/src/main.py")));
    // A relative root is also taken from the working directory: from proj/src, ".." is proj.
    EXPECT_EQ(resolve_in_workspace("../src/main.py", "..").value_or("<error>"), canonical_text(at("proj/src/main.py")));
    EXPECT_EQ(resolve_in_workspace("../../outside.txt", root()).error().message(),
              "Access denied: '../../outside.txt' is outside the workspace");
    // From proj/src, src/main.py means proj/src/src/main.py, which does not exist, so resolution
    // fails before any check against the root.
    EXPECT_EQ(resolve_in_workspace("src/main.py", root()).error().message(),
              "Cannot resolve path 'src/main.py': No such file or directory (os error 2)");
}

// An empty root text names the working directory, as it does for every other file access.
TEST_F(WorkspaceGuardTest, EmptyRootIsTheWorkingDirectory) {
    ScopedWorkingDirectory cwd(tmp.path() / "proj");
    // A relative request and an absolute request must give the same relative path once the empty
    // root stands for proj.
    for (const std::string& requested : {std::string("src/main.py"), at("proj/src/main.py")}) {
        auto located = locate_in_workspace(requested, "");
        ASSERT_TRUE(located) << requested << ": " << located.error().message();
        EXPECT_EQ(located->relative, "src/main.py");
    }
    EXPECT_EQ(resolve_in_workspace("../outside.txt", "").error().message(),
              "Access denied: '../outside.txt' is outside the workspace");
}

TEST_F(WorkspaceGuardTest, RootAndNulBytesFailToResolve) {
    // A root that cannot be canonicalised gets its own message, distinct from the one for a bad
    // requested path.
    EXPECT_EQ(resolve_in_workspace(at("proj/src/main.py"), at("gone")).error().message(),
              "Cannot resolve workspace root '" + at("gone") + "': No such file or directory (os error 2)");
    // A C API would stop at the NUL and look at proj/src/main.py instead.
    const std::string with_nul = at("proj/src/main.py") + std::string("\0.txt", 5);
    // The NUL is refused in the requested path and in the root alike, and each message still
    // quotes the full text, NUL included.
    EXPECT_EQ(resolve_in_workspace(with_nul, root()).error().message(),
              "Cannot resolve path '" + with_nul + "': path contains a NUL byte");
    EXPECT_EQ(resolve_in_workspace(at("proj/src/main.py"), root() + std::string("\0", 1)).error().message(),
              "Cannot resolve workspace root '" + root() + std::string("\0", 1) + "': path contains a NUL byte");
}

// Opens an already resolved path with the guard's checks, then reads at most kMaxReadBytes; an
// open failure passes through unchanged, so the tests can compare its message.
Result<std::string> read_guarded_file(const std::string& canonical_path) {
    auto file = open_guarded_file(canonical_path);
    if (!file) return fail(file.error());
    return file->read_rest(kMaxReadBytes);
}

TEST_F(WorkspaceGuardTest, GuardedReadRefusesWhatIsNoRegularFileAndAPathThatNowLeadsElsewhere) {
    // A FIFO resolves like any file inside the root, so only the check on the file type can refuse
    // it.
    ASSERT_EQ(::mkfifo(at("proj/pipe").c_str(), 0600), 0);
    const std::string pipe = resolve_in_workspace(at("proj/pipe"), root()).value_or("<error>");
    EXPECT_EQ(read_guarded_file(pipe).error().message(), "Is not a regular file");
    EXPECT_EQ(read_guarded_file(canonical_text(root())).error().message(), "Is a directory (os error 21)");
    EXPECT_EQ(read_guarded_file(canonical_text(at("proj/src/main.py"))).value_or("<error>"), "def main():\n    pass\n");

    // The guard resolved proj/sub/f.txt; then sub is swapped for a link to a folder outside.
    tmp.write("proj/sub/f.txt", "inside\n");
    tmp.write("elsewhere/f.txt", "outside\n");
    // checked is kept as the guard returned it, as plain text, while the tree beneath it is
    // changed.
    const std::string checked = resolve_in_workspace(at("proj/sub/f.txt"), root()).value_or("<error>");
    fs::remove_all(at("proj/sub"));
    fs::create_directory_symlink(at("elsewhere"), at("proj/sub"));
    // Following checked now reaches elsewhere/f.txt, and the read must refuse with the changed
    // message instead of returning that file's text.
    EXPECT_EQ(read_guarded_file(checked).error().message(), "File '" + checked + "' changed while it was opened");

    // A final component swapped for a link is not followed.
    fs::remove(at("proj/sub"));
    fs::create_directory(at("proj/sub"));
    fs::create_symlink(at("outside.txt"), at("proj/sub/f.txt"));
    // Here every folder is real and only f.txt is a link, so the refusal, os error 40, comes from
    // the final component alone.
    EXPECT_EQ(read_guarded_file(checked).error().message(), "Too many levels of symbolic links (os error 40)");
}

class CompressFileTest : public ToolTest {
protected:
    // The path is always absolute under the fixture's workspace, and compression_level is left out
    // when level is null, so the handler's default is what gets tested.
    Result<Json> compress(const std::string& relative, const Json& level = nullptr) {
        Json arguments = {{"path", (workspace.path() / relative).string()}};
        if (!level.is_null()) arguments["compression_level"] = level;
        return handle_compress_file(*state, arguments);
    }

    // compressed_chars is taken from text.size(), so it counts bytes.
    static Json result(std::size_t original, const std::string& text, const std::string& rate) {
        return Json{{"compressed_chars", text.size()},
                    {"compressed_text", text},
                    {"compression_rate", rate},
                    {"original_chars", original}};
    }
};

constexpr const char* kPython =
    "import os\n"
    "\n"
    "\n"
    "# helper\n"
    "def add(a, b):\n"
    "    return a + b\n";

TEST_F(CompressFileTest, LevelArgumentSelectsFullCompactOrSkeleton) {
    workspace.write("m.py", kPython);
    // Worked from kPython's 53 bytes: compact is 42 bytes, saving 11, which is 20.75% and shown as
    // 21%. The skeleton is 28 bytes, saving 25, which is 47.17% and shown as 47%.
    const std::string compact = "import os\n\ndef add(a, b):\n    return a + b";
    const std::string skeleton = "import os\ndef add(a, b): ...";
    const std::size_t n = std::string(kPython).size();
    struct Case {
        Json level;
        Json expected;
    };
    // Levels 0, 5 and -1 and the most negative int64 give the full text at 0%. An absent level, 1,
    // 1.5, the string "2", the float 2e0 and 2^64-1 all give compact, so here only the integer 2
    // selects the skeleton.
    const Case cases[] = {
        {nullptr, result(n, compact, "21%")},
        {0, result(n, kPython, "0%")},
        {1, result(n, compact, "21%")},
        {2, result(n, skeleton, "47%")},
        {5, result(n, kPython, "0%")},
        {-1, result(n, kPython, "0%")},
        {1.5, result(n, compact, "21%")},
        {"2", result(n, compact, "21%")},
        {Json::parse("2e0"), result(n, compact, "21%")},
        {Json::parse("18446744073709551615"), result(n, compact, "21%")},
        {Json::parse("-9223372036854775808"), result(n, kPython, "0%")},
    };
    for (const auto& c : cases) {
        auto got = compress("m.py", c.level);
        ASSERT_TRUE(got) << dump_json(c.level) << ": " << got.error().message();
        EXPECT_EQ(*got, c.expected) << dump_json(c.level);
    }
    // An explicit null level behaves like an absent one and gives compact.
    Json explicit_null = {{"path", (workspace.path() / "m.py").string()}, {"compression_level", nullptr}};
    EXPECT_EQ(handle_compress_file(*state, explicit_null).value_or(Json()), result(n, compact, "21%"));
}

TEST_F(CompressFileTest, RateIsRoundedHalfToEvenAndNeverNegative) {
    struct Case {
        const char* name;
        const char* content;
        std::int64_t level;
        const char* rate;
    };
    // The rate is the bytes saved over the original bytes. half.txt saves 1 of 8, which is 12.5
    // and rounds to the even 12; half2.txt saves 3 of 8, which is 37.5 and rounds to the even 38.
    // The empty file has no bytes to divide by and still reports 0%. tiny.py grows from 9 to 12
    // bytes, and that negative rate is shown as 0%.
    const Case cases[] = {
        {"half.txt", "a\n\nbcde\n", 1, "12%"},     // 12.5
        {"half2.txt", "ab\n\n\n\nc\n", 1, "38%"},  // 37.5
        {"empty.py", "", 2, "0%"},
        {"tiny.py", "def f():x", 2, "0%"},  // the skeleton "def f(): ..." is longer than the file
    };
    for (const auto& c : cases) {
        workspace.write(c.name, c.content);
        auto got = compress(c.name, c.level);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ((*got)["compression_rate"], c.rate) << c.name << " " << dump_json(*got);
    }
}

TEST_F(CompressFileTest, ExtensionSelectsTheGrammarCaseSensitively) {
    const std::string markdown = "# Title\nSome prose.\n- item\n";
    workspace.write("doc.md", markdown);
    workspace.write("DOC.MD", markdown);
    workspace.write(".py", "def f():\n    pass\n");
    EXPECT_EQ(compress("doc.md", 2).value_or(Json())["compressed_text"], "# Title\n- item");
    // The upper-case .MD does not select the markdown rules, so the result differs from doc.md's,
    // which kept the heading and the list item.
    EXPECT_EQ(compress("DOC.MD", 2).value_or(Json())["compressed_text"], "# Title");
    // A name whose only '.' leads it has no extension.
    EXPECT_EQ(compress(".py", 2).value_or(Json())["compressed_text"], "def f():");
}

TEST_F(CompressFileTest, AccountsCompressedBytesOverFourAsSent) {
    workspace.write("seven.txt", "abcdefg");
    // Seven bytes come back unchanged at level 0: 7 / 4 truncates to 1 token sent, and with no
    // bytes removed nothing counts as saved.
    ASSERT_TRUE(compress("seven.txt", 0));
    const TokenStats stats = token_stats();
    EXPECT_EQ(stats.tokens_sent, 1);
    EXPECT_EQ(stats.tokens_saved, 0);
    EXPECT_EQ(stats.queries_count, 1);
}

TEST_F(CompressFileTest, AccountingFailureStillAnswers) {
    workspace.write("a.txt", "text");
    // Without the metadata table the counters cannot be updated, yet the reply must match a normal
    // one exactly.
    exec("DROP TABLE metadata");
    EXPECT_EQ(compress("a.txt", 0).value_or(Json()), result(4, "text", "0%"));
}

TEST_F(CompressFileTest, FailuresLeaveTheCountersAlone) {
    // The byte \xE9 standing alone is not valid UTF-8, so this file resolves and opens but fails
    // when it is decoded.
    workspace.write("latin1.txt", "caf\xE9\n");
    ASSERT_EQ(::mkfifo((workspace.path() / "pipe").c_str(), 0600), 0);
    struct Case {
        Json arguments;
        std::string error;
    };
    // The cases reach each stage in turn: argument checks (no path, null arguments, a non-string
    // path), the workspace boundary, the file type, decoding, and resolution of a missing file.
    const Case cases[] = {
        {Json::object(), "Missing 'path' parameter"},
        {nullptr, "Missing 'path' parameter"},
        {Json{{"path", 3}}, "Missing 'path' parameter"},
        {Json{{"path", "/etc/passwd"}}, "Access denied: '/etc/passwd' is outside the workspace"},
        {Json{{"path", workspace.str()}}, "Is a directory (os error 21)"},
        {Json{{"path", workspace.str() + "/pipe"}}, "Is not a regular file"},
        {Json{{"path", workspace.str() + "/latin1.txt"}}, "stream did not contain valid UTF-8"},
        {Json{{"path", workspace.str() + "/nope"}},
         "Cannot resolve path '" + workspace.str() + "/nope': No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(handle_compress_file(*state, c.arguments)), c.error);
    // No failed call may be counted as a query.
    EXPECT_EQ(token_stats().queries_count, 0);
}

TEST_F(CompressFileTest, RelativePathsFollowTheWorkingDirectoryNotTheRoot) {
    workspace.write("src/a.txt", "a\n");
    TempWorkspace elsewhere;
    elsewhere.write("src/a.txt", "not in the workspace\n");
    // The fixture's root is the workspace, but the relative path resolves from the working
    // directory, here elsewhere, so src/a.txt falls outside the root.
    ScopedWorkingDirectory cwd(elsewhere.path());
    EXPECT_EQ(error_of(handle_compress_file(*state, Json{{"path", "src/a.txt"}})),
              "Access denied: 'src/a.txt' is outside the workspace");
    // With the root ".", the working directory becomes the root, so the same request is accepted
    // and reads elsewhere's copy, compacted without its final newline.
    state->workspace_root = ".";
    EXPECT_EQ(handle_compress_file(*state, Json{{"path", "src/a.txt"}}).value_or(Json())["compressed_text"],
              "not in the workspace");
}

// Even a file's full text must fit one reply line (8 MiB), so a larger file is refused by its size,
// before any of it is read: a sparse file of gigabytes costs no memory and no time.
TEST_F(CompressFileTest, FileOverTheLimitIsRefusedByItsSizeBeforeItIsRead) {
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool refused;
    };
    // 8388608 bytes is exactly the limit and is read, one byte more is refused, and the 3 GiB
    // sparse file shows that the refusal uses only the size.
    const Case cases[] = {
        {"at_limit.txt", 8388608, false},
        {"one_over.txt", 8388609, true},
        {"sparse.txt", std::uintmax_t{3} << 30, true},
    };
    for (const Case& c : cases) {
        const fs::path path = workspace.write(c.name, "");
        // resize_file pads the empty file with zero bytes, so the file accepted at the limit has
        // that many bytes to compress.
        fs::resize_file(path, c.size);
        auto got = compress(c.name, 2);
        if (c.refused) {
            EXPECT_EQ(error_of(got), "File '" + path.string() + "' is " + std::to_string(c.size) +
                                         " bytes, over the limit of 8388608 bytes that compress_file reads; ask for "
                                         "a smaller file");
        } else {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
            EXPECT_EQ((*got)["original_chars"], c.size) << c.name;
        }
    }
    // Only the call at the limit is counted; both refusals leave the counter as it was.
    EXPECT_EQ(token_stats().queries_count, 1);
}

}  // namespace
}  // namespace vesk::testing
