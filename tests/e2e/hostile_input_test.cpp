#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/process_status.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

// A daemon on an empty workspace whose start-up index is done, so its memory moves only with the
// requests the test sends.
class HostileInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The daemon may end while a long line is still being written to it.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built")) << daemon.stderr_text();
    }

    TempWorkspace workspace;
    Daemon daemon{workspace.str()};
};

struct LongLineCase {
    const char* name;
    std::string before;  // the line is before + a run of 'a' + after
    std::string after;
    std::string reply_start;
};

class LongLineTest : public HostileInputTest, public ::testing::WithParamInterface<LongLineCase> {};

// The tree of a line, the handler's copy of its arguments and the reply must not each hold the
// long text again: the peak stays a small multiple of the line however it is shaped.
TEST_P(LongLineTest, PeakMemoryStaysASmallMultipleOfTheLine) {
    constexpr std::size_t kRun = std::size_t{60} << 20;
    const std::size_t before = status_bytes(daemon.pid(), "VmHWM");
    ASSERT_GT(before, 0u);
    const std::string line = GetParam().before + std::string(kRun, 'a') + GetParam().after;
    daemon.send(line);
    const std::string reply = daemon.read_line(std::chrono::seconds(60));
    EXPECT_TRUE(reply.starts_with(GetParam().reply_start)) << reply.substr(0, 200);
    const std::size_t growth = status_bytes(daemon.pid(), "VmHWM") - before;
    EXPECT_LE(growth, 9 * line.size() / 2) << "peak grew by " << growth / (1 << 20) << " MiB for a line of "
                                       << line.size() / (1 << 20) << " MiB";
    EXPECT_EQ(daemon.request(R"({"id":2,"method":"ping"})"), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(daemon.finish().status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LongLineTest,
    ::testing::Values(
        LongLineCase{"StringParams", R"({"id":1,"method":"x","params":")", R"("})",
                     R"({"error":{"code":-32603,"data":"Unknown method: x",)"},
        LongLineCase{"ToolArguments", R"({"id":1,"method":"tools/call","params":{"name":"nope","arguments":{"q":")",
                     R"("}}})", R"({"error":{"code":-32603,"data":"Unknown tool: nope",)"},
        // A reply that quotes the long text would be too long for a host to read: it is refused.
        LongLineCase{"MethodName", R"({"id":1,"method":")", R"("})",
                     R"({"error":{"code":-32603,"data":"Reply too large: the reply would be 62914662 bytes, over the limit of 8388608 bytes","message":"Internal error"},"id":1,"jsonrpc":"2.0"})"},
        LongLineCase{"Id", R"({"method":"initialize","id":")", R"("})",
                     R"({"error":{"code":-32603,"data":"Reply too large: the reply would be 62914703 bytes, over the limit of 8388608 bytes","message":"Internal error"},"id":null,"jsonrpc":"2.0"})"}),
    testing::NamedCase());

// Memory running out while the main thread reads a line is an internal fault: the process ends
// with status 101 and says why, instead of aborting on an uncaught exception.
TEST_F(HostileInputTest, InternalFaultOnTheMainThreadEndsWithStatus101) {
    const std::size_t mapped = status_bytes(daemon.pid(), "VmSize");
    ASSERT_GT(mapped, 0u);
    const rlimit limit{mapped + (std::size_t{16} << 20), mapped + (std::size_t{16} << 20)};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);
    daemon.send(R"({"id":1,"method":"x","params":")" + std::string(std::size_t{64} << 20, 'a') + R"("})");
    const DaemonExit exit = daemon.finish();
    EXPECT_EQ(exit.status, 101) << exit.err;
    EXPECT_TRUE(exit.err.ends_with("vesK daemon aborted: internal fault on the main thread: std::bad_alloc\n"))
        << exit.err;
    EXPECT_EQ(exit.out, "");
}

}  // namespace
}  // namespace vesk::testing
