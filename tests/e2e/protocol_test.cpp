/*
 * Drives the daemon's line-based JSON-RPC loop with exact inputs and compares stdout byte for
 * byte. The table test feeds malformed, odd and unknown requests through run_daemon and expects
 * one reply line or none for each. The other tests cover start-up logging, invalid UTF-8, very
 * long lines, reply order over a live pipe, and a closed stdout. Replies are matched as whole
 * strings, so key order and error wording are part of what is tested.
 */
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

// Keys appear sorted, and every comparison is on exact text, so a change in the order of reply
// fields fails these tests.
constexpr const char* kInitializeReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
    R"("serverInfo":{"name":"vesK","version":"0.9.2"}}})";
// A line that does not parse gets this reply without an id.
constexpr const char* kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"jsonrpc":"2.0"})";

std::string internal_error(const std::string& id, const std::string& data) {
    // The id is spliced in as raw JSON text, so callers pass string ids with their quotes, such as
    // "\"three\"".
    return R"({"error":{"code":-32603,"data":")" + data + R"(","message":"Internal error"},"id":)" + id +
           R"(,"jsonrpc":"2.0"})";
}

std::string nested_request(int depth) {
    // The request object itself is the first level.
    std::string params(static_cast<std::size_t>(depth - 1), '[');
    params += std::string(static_cast<std::size_t>(depth - 1), ']');
    return R"({"id":9,"method":"nope","params":)" + params + "}";
}

// The start-up log without the lines of the background indexing task, whose timing varies.
std::string main_thread_log(const std::string& err) {
    const std::string log = log_without_times(err);
    std::string kept;
    for (const auto line : split_lines(log)) {
        // Indexing runs on its own task, so these lines can land anywhere in the log; removing
        // them leaves an order the test can fix.
        if (line.find("indexing") != std::string_view::npos || line.find("Indexing") != std::string_view::npos ||
            line.find("TF-IDF") != std::string_view::npos) {
            continue;
        }
        kept.append(line);
        kept.push_back('\n');
    }
    return kept;
}

class ProtocolTest : public ::testing::Test {
protected:
    TempWorkspace workspace;
};

TEST_F(ProtocolTest, InitializeAndCleanExit) {
    const DaemonExit exit = run_daemon(workspace.str(), "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
    // The one initialize request gets exactly one reply line; closing input then ends the loop
    // with status 0.
    EXPECT_EQ(exit.out, std::string(kInitializeReply) + "\n");
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(main_thread_log(exit.err),
              "INFO  vesk_daemon] vesK daemon starting\n"
              "INFO  vesk_daemon] GraphDB initialized: " + workspace.str() + "\n"
              "INFO  vesk_daemon] SearchEngine initialized\n"
              "INFO  vesk_daemon] Application state initialized\n"
              "INFO  vesk_daemon] MCP server started (listening on stdin/stdout)\n"
              "INFO  vesk_daemon] MCP server stopped\n");
}

struct ExchangeCase {
    const char* name;
    std::string input;
    std::string expected_out;
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, RepliesExactly) {
    TempWorkspace workspace;
    const DaemonExit exit = run_daemon(workspace.str(), GetParam().input);
    // An empty expected string means the input must produce no reply at all.
    EXPECT_EQ(exit.out, GetParam().expected_out);
    EXPECT_EQ(exit.status, 0) << exit.err;
}

INSTANTIATE_TEST_SUITE_P(
    FailureTable, ExchangeTest,
    ::testing::Values(
        ExchangeCase{"EmptyAndCarriageReturnLines", "\n\r\n", ""},
        ExchangeCase{"BlankLine", "   \n", std::string(kParseError) + "\n"},
        ExchangeCase{"ByteOrderMark", "\xEF\xBB\xBF{\"id\":1,\"method\":\"initialize\"}\n",
                     std::string(kParseError) + "\n"},
        ExchangeCase{"TwoValues", "{\"id\":1} {\"id\":2}\n", std::string(kParseError) + "\n"},
        ExchangeCase{"Garbage", "not json at all\n", std::string(kParseError) + "\n"},
        ExchangeCase{"ControlBytes", std::string("\x01\x02\x7f\n"), std::string(kParseError) + "\n"},
        ExchangeCase{"NoIdNullIdBatchNumber",
                     "{\"method\":\"initialize\"}\n{\"id\":null,\"method\":\"initialize\"}\n"
                     "[{\"id\":1,\"method\":\"initialize\"}]\n42\n",
                     ""},
        ExchangeCase{"IdsEchoed",
                     "{\"id\":false,\"method\":\"x\"}\n{\"id\":0,\"method\":\"x\"}\n{\"id\":\"\",\"method\":\"x\"}\n"
                     "{\"id\":{\"k\":[1]},\"method\":\"x\"}\n",
                     internal_error("false", "Unknown method: x") + "\n" + internal_error("0", "Unknown method: x") +
                         "\n" + internal_error("\"\"", "Unknown method: x") + "\n" +
                         internal_error("{\"k\":[1]}", "Unknown method: x") + "\n"},
        ExchangeCase{"AbsentMethodAndCase",
                     "{\"id\":1}\n{\"id\":2,\"method\":\"Initialize\"}\n{\"id\":3,\"method\":\"compress_file\"}\n",
                     internal_error("1", "Unknown method: ") + "\n" + internal_error("2", "Unknown method: Initialize") +
                         "\n" + internal_error("3", "Unknown method: compress_file") + "\n"},
        ExchangeCase{"ToolsCallWithoutName",
                     "{\"id\":1,\"method\":\"tools/call\"}\n"
                     "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":5}}\n",
                     internal_error("1", "Missing 'name' in tools/call params") + "\n" +
                         internal_error("2", "Missing 'name' in tools/call params") + "\n"},
        ExchangeCase{"PingWithAndWithoutParams",
                     "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n"
                     "{\"id\":\"p\",\"method\":\"ping\",\"params\":{\"_meta\":{}}}\n"
                     "{\"id\":8,\"method\":\"Ping\"}\n",
                     "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":\"p\",\"jsonrpc\":\"2.0\",\"result\":{}}\n" +
                         internal_error("8", "Unknown method: Ping") + "\n"},
        ExchangeCase{"UnknownTool", "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"compressFile\"}}\n",
                     internal_error("1", "Unknown tool: compressFile") + "\n"},
        ExchangeCase{"OtherJsonrpcVersionAndNoFinalNewline",
                     "{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"initialize\"}\n"
                     "{\"id\":1,\"method\":\"initialize\"}",
                     std::string(kInitializeReply) + "\n" + kInitializeReply + "\n"},
        ExchangeCase{"NulByteAfterAValue", std::string("{\"id\":1,\"method\":\"initialize\"}\0]]]]\n", 36),
                     std::string(kParseError) + "\n"},
        ExchangeCase{"NestingLimit", nested_request(127) + "\n" + nested_request(128) + "\n",
                     internal_error("9", "Unknown method: nope") + "\n" + kParseError + "\n"}),
    testing::NamedCase());

TEST_F(ProtocolTest, InvalidUtf8EndsTheLoopWithStatusOne) {
    // The second initialize is never answered: the bad line stops the loop, not just that request.
    const DaemonExit exit = run_daemon(
        workspace.str(), "{\"id\":1,\"method\":\"initialize\"}\n\xFF\xFE\n{\"id\":2,\"method\":\"initialize\"}\n");
    EXPECT_EQ(exit.out, std::string(kInitializeReply) + "\n");
    EXPECT_EQ(exit.status, 1);
    EXPECT_TRUE(exit.err.ends_with("Error: stream did not contain valid UTF-8\n")) << exit.err;
    // The loop ends by error, so the normal stop line is never logged.
    EXPECT_EQ(exit.err.find("MCP server stopped"), std::string::npos);
}

TEST_F(ProtocolTest, HugeLineIsAnsweredAndTheDaemonGoesOn) {
    // The params string alone is 8 MiB, yet the request is still read and answered as an unknown
    // method.
    std::string huge = "{\"id\":1,\"method\":\"x\",\"params\":\"" + std::string(8 << 20, 'a') + "\"}\n";
    // Four MiB of opening braces is far deeper than the nesting limit and gives a parse error,
    // after which the next line is still answered.
    huge += std::string(4 << 20, '{') + "\n";
    huge += "{\"id\":2,\"method\":\"initialize\"}\n";
    const DaemonExit exit = run_daemon(workspace.str(), huge);
    EXPECT_EQ(exit.out, internal_error("1", "Unknown method: x") + "\n" + kParseError + "\n" +
                            R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
                            R"("protocolVersion":"2024-11-05","serverInfo":{"name":"vesK","version":"0.9.2"}}})" "\n");
    EXPECT_EQ(exit.status, 0);
}

TEST_F(ProtocolTest, RepliesComeInOrderOneLineEach) {
    Daemon daemon(workspace.str());
    daemon.send_raw("{\"id\":1,\"method\":\"initialize\"}\n{\"id\":2,\"method\":\"a\"}\n");
    EXPECT_EQ(daemon.read_line(), kInitializeReply);
    EXPECT_EQ(daemon.read_line(), internal_error("2", "Unknown method: a"));
    // The method name holds an escaped line feed, and the error data echoes it escaped, so the
    // reply stays on one line.
    EXPECT_EQ(daemon.request("{\"id\":\"three\",\"method\":\"b\\nc\"}"),
              internal_error("\"three\"", "Unknown method: b\\nc"));
    EXPECT_EQ(daemon.finish().status, 0);
}

TEST_F(ProtocolTest, ClosedOutputEndsWithStatusOne) {
    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("MCP server started"));
    // With stdout closed, writing the initialize reply fails and the daemon reports the broken
    // pipe with status 1.
    daemon.close_stdout();
    daemon.send("{\"id\":1,\"method\":\"initialize\"}");
    const DaemonExit exit = daemon.finish();
    EXPECT_EQ(exit.status, 1);
    EXPECT_TRUE(exit.err.ends_with("Error: Broken pipe (os error 32)\n")) << exit.err;
}

}  // namespace
}  // namespace vesk::testing
