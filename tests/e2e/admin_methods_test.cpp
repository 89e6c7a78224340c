/*
 * Starts a daemon at the default root on a small workspace and checks its exact JSON-RPC reply
 * lines for getStats, removeFile, indexFile, compressFile, forceReindex and tools/call. The
 * fixture holds two JavaScript files in which caller calls callee, a Markdown note, and a symbolic
 * link to a file in a second, outside workspace. Each test waits for the start-up index before its
 * first request, so that the counts do not race the initial pass. The first test also reads the
 * daemon's log after it ends. The second test changes files behind the daemon's back and shows
 * indexFile dropping rows the walk no longer keeps.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/daemon_driver.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

// 39 characters with its newline, the original_chars that compressFile reports for it.
constexpr const char* kCallee = "export function callee() { return 1; }\n";
// Its call to callee is the single edge that getStats counts.
constexpr const char* kCaller = "export function caller() {\n  return callee();\n}\n";

// Keys are in alphabetical order, as the daemon writes them, because every check compares whole
// lines.
std::string reply(int id, const std::string& result) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" + result + "}";
}

// -32603 is the JSON-RPC internal error code; data is spliced in unescaped, so it must hold no
// double quote or backslash.
std::string internal_error(int id, const std::string& data) {
    return R"({"error":{"code":-32603,"data":")" + data + R"(","message":"Internal error"},"id":)" +
           std::to_string(id) + R"(,"jsonrpc":"2.0"})";
}

// daemon_version, efficiency and tokens_saved are fixed; the arguments fill the other counters in
// the order files, nodes, edges, sent, queries, average.
std::string stats(int files, int nodes, int edges, int sent, int queries, int average) {
    return R"({"avg_tokens_per_query":)" + std::to_string(average) +
           R"(,"daemon_version":"0.9.2","efficiency":"0%","queries_count":)" + std::to_string(queries) +
           R"(,"tokens_saved":0,"tokens_sent":)" + std::to_string(sent) + R"(,"total_edges":)" +
           std::to_string(edges) + R"(,"total_files":)" + std::to_string(files) + R"(,"total_nodes":)" +
           std::to_string(nodes) + "}";
}

// The daemon runs with the default root "." in the workspace, as an agent host starts it.
class AdminMethodsE2eTest : public ::testing::Test {
protected:
    // The link points at outside's file, so following it leaves the workspace; compressFile must
    // refuse it.
    void SetUp() override {
        workspace.write("src/callee.js", kCallee);
        workspace.write("src/caller.js", kCaller);
        workspace.write("notes.md", "# Title\ntext\n");
        outside.write("secret.txt", "secret\n");
        fs::create_symlink(outside.path() / "secret.txt", workspace.path() / "secret_link.txt");
    }

    // Both root variables are given no value and the daemon runs in the workspace, so the root is
    // ".".
    DaemonOptions at_default_root() const {
        return DaemonOptions{workspace.str(), {{"VESK_WORKSPACE_ROOT", std::nullopt}, {"WORKSPACE_ROOT", std::nullopt}}};
    }

    TempWorkspace workspace;
    TempWorkspace outside;
};

TEST_F(AdminMethodsE2eTest, AdministrativeMethodsAndCompressFileReplyExactly) {
    Daemon daemon("", at_default_root());
    // Requests sent before the initial pass ends could see partial counts.
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    // indexFile is given an absolute path, and its reply echoes that path as sent.
    const std::string caller_path = workspace.str() + "/src/caller.js";

    // Three files, three nodes and the one caller-to-callee edge; nothing has been sent or queried
    // yet.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":1,"method":"getStats"})"), reply(1, stats(3, 3, 1, 0, 0, 0)));
    // A leading "./" is dropped: the stored path and the reply use "src/caller.js".
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":2,"method":"removeFile","params":{"path":"./src/caller.js"}})"),
              reply(2, R"({"path":"src/caller.js","removed":1,"status":"ok"})"));
    // A backslash separator becomes "/", and a path with no rows still answers ok with removed 0.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":3,"method":"removeFile","params":{"path":"src\\nothere.js"}})"),
              reply(3, R"({"path":"src/nothere.js","removed":0,"status":"ok"})"));
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":4,"method":"indexFile","params":{"path":")" + caller_path +
                             R"("}})"),
              reply(4, R"({"path":")" + caller_path + R"(","status":"ok"})"));
    // Stored again under its relative path, with its edge resolved at once.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":5,"method":"getStats"})"), reply(5, stats(3, 3, 1, 0, 0, 0)));
    // removed 1 shows the absolute path given at id 4 was stored under its relative form.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":6,"method":"removeFile","params":{"path":"src/caller.js"}})"),
              reply(6, R"({"path":"src/caller.js","removed":1,"status":"ok"})"));

    // An absolute path outside the workspace is refused with an error, not a result.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":7,"method":"indexFile","params":{"path":"/etc/passwd"}})"),
              internal_error(7, "Access denied: '/etc/passwd' is outside the workspace"));
    // A path that is not a string is reported the same way as no path at all.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":8,"method":"indexFile","params":{"path":7}})"),
              internal_error(8, "Missing 'path' parameter"));
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":9,"method":"removeFile"})"),
              internal_error(9, "Missing 'path' parameter"));

    // Level 0 returns the text unchanged: 39 characters in, 39 out, rate 0%.
    EXPECT_EQ(daemon.request(
                  R"({"jsonrpc":"2.0","id":10,"method":"compressFile","params":{"path":"src/callee.js","compression_level":0}})"),
              reply(10, R"({"compressed_chars":39,"compressed_text":"export function callee() { return 1; }\n",)"
                        R"("compression_rate":"0%","original_chars":39})"));
    // tools/call wraps the result as JSON text in content[0]. Level 2 cuts the 13 characters of
    // notes.md to the 7 of "# Title": (13 − 7) / 13 ≈ 0.46, shown as "46%".
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"compress_file",)"
                             R"("arguments":{"path":"notes.md","compression_level":2}}})"),
              reply(11, R"({"content":[{"text":"{\"compressed_chars\":7,\"compressed_text\":\"# Title\",)"
                        R"(\"compression_rate\":\"46%\",\"original_chars\":13}","type":"text"}],"isError":false})"));
    // The name lies inside the workspace but the link resolves outside it, so access is denied
    // under the name as given.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":12,"method":"compressFile","params":{"path":"secret_link.txt"}})"),
              internal_error(12, "Access denied: 'secret_link.txt' is outside the workspace"));
    // The snake_case name is only a tool name, and the camelCase one at id 14 only a method name.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":13,"method":"compress_file","params":{"path":"notes.md"}})"),
              internal_error(13, "Unknown method: compress_file"));
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"compressFile"}})"),
              internal_error(14, "Unknown tool: compressFile"));

    // The rebuild restores all three files, caller.js among them, and the one edge.
    const std::string rebuilt =
        R"({"indexed_files":3,"scanned_files":3,"symbols_extracted":3,"total_edges":1,"total_files":3,"total_nodes":3})";
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":15,"method":"forceReindex"})"), reply(15, rebuilt));
    // An array for params is not an error; the reply is the same rebuild.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":16,"method":"forceReindex","params":[1]})"), reply(16, rebuilt));
    // Two compress_file answers: 39 / 4 + 7 / 4 tokens sent; the counters survive forceReindex.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":17,"method":"getStats"})"),
              reply(17, stats(3, 3, 1, 10, 2, 5)));

    // Times are stripped so the expected lines can be matched literally.
    const std::string log = log_without_times(daemon.finish().err);
    // An entry may span several lines, which must then appear together and in this order.
    for (const char* line : {
             "INFO  vesk_daemon::mcp] handle_get_stats: called\n"
             "INFO  vesk_daemon::mcp] handle_get_stats: returning stats - files: 3, nodes: 3, edges: 1\n",
             "INFO  vesk_daemon::mcp] handle_remove_file: deleted src/caller.js (1 rows)\n",
             "INFO  vesk_daemon::mcp] handle_remove_file: deleted src/nothere.js (0 rows)\n",
             "INFO  vesk_daemon::mcp] handle_force_reindex: clearing index\n"
             "INFO  vesk_daemon::mcp] handle_force_reindex: rebuilding index for .\n"
             "INFO  vesk_daemon::mcp] handle_force_reindex: complete - 3/3 files, 3 symbols, 3 nodes, 1 edges\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    }
}

// A file that the walk now leaves out loses its rows to indexFile as to removeFile, and the reply
// says how many went.
TEST_F(AdminMethodsE2eTest, IndexFileOfAFileTheWalkLeavesOutRemovesItsRows) {
    Daemon daemon("", at_default_root());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    // callee.js becomes a symbolic link to a copy outside the workspace, which the walk leaves
    // out.
    fs::remove(workspace.path() / "src" / "callee.js");
    fs::create_symlink(outside.write("callee.js", kCallee), workspace.path() / "src" / "callee.js");
    // notes.md grows past 5 MiB, and the walk leaves it out as well.
    workspace.write("notes.md", "# Title\n" + std::string(5 * 1024 * 1024, 'x') + "\n");

    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":1,"method":"indexFile","params":{"path":"src/callee.js"}})"),
              reply(1, R"({"path":"src/callee.js","removed":1,"status":"ok"})"));
    // The first indexFile of the grown note deletes its one row.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":2,"method":"indexFile","params":{"path":"notes.md"}})"),
              reply(2, R"({"path":"notes.md","removed":1,"status":"ok"})"));
    // The rows are already gone, so the same call now removes 0.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":3,"method":"indexFile","params":{"path":"notes.md"}})"),
              reply(3, R"({"path":"notes.md","removed":0,"status":"ok"})"));
    // Only caller.js is left, and its call to callee has no target: 1 file, 1 node, 0 edges.
    EXPECT_EQ(daemon.request(R"({"jsonrpc":"2.0","id":4,"method":"getStats"})"), reply(4, stats(1, 1, 0, 0, 0, 0)));
}

}  // namespace
}  // namespace vesk::testing
