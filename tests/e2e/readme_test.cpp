#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "support/daemon_driver.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

constexpr std::string_view kSent = "    \xE2\x86\x92 ";      // "    → "
constexpr std::string_view kReceived = "    \xE2\x86\x90 ";  // "    ← "

struct Exchange {
    std::vector<std::string> sent;
    std::vector<std::string> received;
};

Exchange readme_exchange() {
    std::ifstream file(VESK_README_PATH);
    std::stringstream text;
    text << file.rdbuf();
    // The lines are views into this text, so it must outlive them.
    const std::string readme = text.str();
    Exchange exchange;
    for (const auto line : split_lines(readme)) {
        if (line.starts_with(kSent)) exchange.sent.emplace_back(line.substr(kSent.size()));
        if (line.starts_with(kReceived)) exchange.received.emplace_back(line.substr(kReceived.size()));
    }
    return exchange;
}

// The README's example shows real reply lines; replayed against the daemon they must come back
// byte for byte, so a change of the catalogue or a reply shows up here.
TEST(ReadmeTest, ExampleExchangeIsWhatTheDaemonAnswers) {
    const Exchange exchange = readme_exchange();
    ASSERT_EQ(exchange.sent.size(), 4u);
    ASSERT_EQ(exchange.received.size(), 3u);
    TempWorkspace workspace;
    workspace.write("hello.py", "def greet(name):\n    \"\"\"Says hello.\"\"\"\n    return f\"Hello, {name}!\"\n");
    Daemon daemon(workspace.str(), DaemonOptions{.cwd = workspace.str(), .env = {}});
    for (const auto& line : exchange.sent) daemon.send(line);
    for (const auto& expected : exchange.received) EXPECT_EQ(daemon.read_line(), expected);
    EXPECT_EQ(daemon.finish().status, 0);
}

}  // namespace
}  // namespace vesk::testing
