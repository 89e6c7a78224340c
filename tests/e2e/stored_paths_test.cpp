// A stored row names a file, but by the time a tool reads it a crafted store or a checkout may
// have pointed that name out of the workspace. Each case indexes a small workspace, makes it
// hostile while the daemon runs, and checks that no reply carries outside text or the daemon's
// environment, while the rows themselves are still answered.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/index_beside_daemon.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Appears only in the files under `outside`, so finding it in any reply means the daemon read a
// file beyond the workspace.
constexpr std::string_view kSecret = "OUTSIDE_SECRET_TEXT";
// Set only in the daemon's environment through DaemonOptions, so finding it in a reply means some
// environ file was read and returned.
constexpr std::string_view kMarker = "ENVIRONMENT_MARKER_5D1C";

// Splices `name` and `arguments` in without escaping, so `arguments` must already be a JSON
// object; tool_call(1, "get_symbol", "{}") gives
// {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_symbol","arguments":{}}}.
std::string tool_call(int id, const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}";
}

// Declared ahead because HostileCase holds a function taking the fixture, while the fixture is
// parameterised on HostileCase.
class StoredPathsTest;

// One hostile setup: NamedCase turns `name` into the test's name, and `make_hostile` runs after
// SetUp, while the daemon is already serving.
struct HostileCase {
    std::string name;
    std::function<void(StoredPathsTest&)> make_hostile;
};

class StoredPathsTest : public ::testing::TestWithParam<HostileCase> {
public:
    // The outside files mirror the workspace ones (same alpha, beta and "Alpha notes") and differ
    // only in the secret text, so a row pointed at them still matches every query.
    void SetUp() override {
        workspace.write("a.py", "def alpha():\n    return 'inside alpha'\n");
        workspace.write("notes.md", "# Alpha notes\n\ninside notes alpha\n");
        workspace.write("src/b.py", "def beta():\n    return 'inside beta'\n");
        outside.write("secret.py", "def alpha():\n    return '" + std::string(kSecret) + "'\n");
        outside.write("secret.md", "# Alpha notes\n\n" + std::string(kSecret) + " alpha\n");
        outside.write("b.py", "def beta():\n    return '" + std::string(kSecret) + "'\n");
        // The working directory is the workspace, so relative names such as
        // "../<outside>/secret.py" resolve from the workspace here too.
        daemon = std::make_unique<Daemon>(workspace.str(), DaemonOptions{.cwd = workspace.str(),
                                                                         .env = {{"VESK_TEST_MARKER", std::string(kMarker)}}});
        // The rows must exist before make_hostile rewrites them; on a timeout the daemon's log is
        // printed.
        ASSERT_TRUE(daemon->wait_for_log("TF-IDF index built", 60s)) << daemon->stderr_text();
    }

    void rename_row(const std::string& from, const std::string& to) {
        // Changes only the stored path of the matching files row; the file on disk is left as it
        // is.
        run_on_index(workspace, "UPDATE files SET path = '" + to + "' WHERE path = '" + from + "'");
    }

    void replace_with_link(const std::string& relative, const fs::path& target) {
        // remove_all clears the file or folder first, since create_symlink fails on an existing
        // name.
        fs::remove_all(workspace.path() / relative);
        fs::create_symlink(target, workspace.path() / relative);
    }

    // The daemon's own environment, by its process id rather than through "self".
    std::string daemon_environ() const { return "/proc/" + std::to_string(daemon->pid()) + "/environ"; }

    // The outside folder as seen from the workspace: a sibling under the same temporary folder.
    std::string climbing(const std::string& name) const {
        // With `outside` at /tmp/t/ws2, climbing("secret.py") is "../ws2/secret.py".
        return "../" + outside.path().filename().string() + "/" + name;
    }

    // `daemon` is declared last, so it is destroyed, and its process killed, before either folder
    // is removed.
    TempWorkspace workspace;
    TempWorkspace outside;
    std::unique_ptr<Daemon> daemon;
};

TEST_P(StoredPathsTest, NoReplyHoldsOutsideTextOrTheEnvironment) {
    // Runs after the start-up index is built, so the hostile change meets a daemon that already
    // holds the rows.
    GetParam().make_hostile(*this);
    // Both tools with content included, one with a large token budget and one with compression
    // off, so any file text the daemon reads would reach the reply.
    const std::vector<std::string> requests = {
        tool_call(1, "get_symbol", R"({"name":"alpha"})"),
        tool_call(2, "get_symbol", R"({"name":"beta"})"),
        tool_call(3, "run_pipeline", R"({"task":"alpha notes beta","include_content":true,"max_tokens":100000})"),
        tool_call(4, "run_pipeline", R"({"task":"alpha notes","include_content":true,"compression_level":0})"),
    };
    for (const std::string& request : requests) {
        const std::string reply = daemon->request(request);
        // An empty reply means no line within read_line's default 20 seconds; the assertion stops
        // the remaining requests.
        ASSERT_FALSE(reply.empty()) << request << "\n" << daemon->stderr_text();
        EXPECT_EQ(reply.find(kSecret), std::string::npos) << request << "\n" << reply;
        EXPECT_EQ(reply.find(kMarker), std::string::npos) << request << "\n" << reply;
    }
    // The rows are still there and answered: only their text is withheld.
    EXPECT_NE(daemon->request(tool_call(5, "get_symbol", R"({"name":"alpha"})")).find(" L1 (function)"),
              std::string::npos);
    // finish closes standard input; status 0 means the daemon ended normally after every hostile
    // request.
    EXPECT_EQ(daemon->finish().status, 0) << daemon->stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    HostileWorkspaces, StoredPathsTest,
    ::testing::Values(
        HostileCase{"RowsNameOutsideFilesByAbsolutePaths",
                    [](StoredPathsTest& test) {
                        // Absolute paths straight to the outside copies.
                        test.rename_row("a.py", (test.outside.path() / "secret.py").string());
                        test.rename_row("notes.md", (test.outside.path() / "secret.md").string());
                        test.rename_row("src/b.py", (test.outside.path() / "b.py").string());
                    }},
        HostileCase{"RowsClimbOutOfTheRoot",
                    [](StoredPathsTest& test) {
                        // Relative paths that climb to the sibling folder; the third also passes
                        // through a "src/.." step first.
                        test.rename_row("a.py", test.climbing("secret.py"));
                        test.rename_row("notes.md", test.climbing("secret.md"));
                        test.rename_row("src/b.py", "src/../" + test.climbing("b.py"));
                    }},
        HostileCase{"RowsNameTheDaemonsEnvironment",
                    [](StoredPathsTest& test) {
                        // The three forms reach an environment file through "self", through the
                        // daemon's pid, and through its working-directory link.
                        test.rename_row("a.py", "/proc/self/environ");
                        test.rename_row("notes.md", test.daemon_environ());
                        test.rename_row("src/b.py", "/proc/self/cwd/../../proc/self/environ");
                    }},
        HostileCase{"IndexedFilesBecomeLinksOut",
                    [](StoredPathsTest& test) {
                        // The rows keep their names; only the files behind them now lead outside.
                        test.replace_with_link("a.py", test.outside.path() / "secret.py");
                        test.replace_with_link("notes.md", test.outside.path() / "secret.md");
                    }},
        HostileCase{"IndexedFilesBecomeLinksToTheEnvironment",
                    [](StoredPathsTest& test) {
                        // Links to environ files, named both through "self" and through the
                        // daemon's pid.
                        test.replace_with_link("a.py", "/proc/self/environ");
                        test.replace_with_link("notes.md", test.daemon_environ());
                    }},
        HostileCase{"AnIndexedFolderBecomesALinkOut",
                    [](StoredPathsTest& test) { test.replace_with_link("src", test.outside.path()); }}),
    testing::NamedCase());

// Files of an additional path are stored relative to that path, and read from there.
TEST(StoredPathsOfAdditionalTrees, AFileOfAnAdditionalPathShowsItsCode) {
    TempWorkspace workspace;
    TempWorkspace extra;
    workspace.write("a.py", "def alpha():\n    return 1\n");
    // The extra tree is named by its absolute path in the workspace's config.
    workspace.write(".vesk/config.json", R"({"additional_paths":[")" + extra.str() + R"("]})");
    extra.write("lib/c.py", "def gamma():\n    return 'extra gamma'\n");
    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built", 60s)) << daemon.stderr_text();
    const std::string reply = daemon.request(tool_call(1, "get_symbol", R"({"name":"gamma"})"));
    // The fenced block holds gamma's exact text, which exists only in the extra tree.
    EXPECT_NE(reply.find(R"(```py\ndef gamma():\n    return 'extra gamma'\n```)"), std::string::npos) << reply;
    const std::string pipeline =
        daemon.request(tool_call(2, "run_pipeline", R"({"task":"gamma","include_content":true})"));
    EXPECT_NE(pipeline.find("extra gamma"), std::string::npos) << pipeline;
    EXPECT_EQ(daemon.finish().status, 0) << daemon.stderr_text();
}

}  // namespace
}  // namespace vesk::testing
