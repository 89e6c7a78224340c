// get_symbol on a name with several nodes in one file and in several files answers exactly as it
// did when it read each node's file once per node: one reply line per compression level, recorded
// from that reader. The fixture covers a node followed by another on its own line, nested nodes,
// carriage-return line ends, a last line without a line feed, edges both ways and a file deleted
// after it was indexed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/daemon_driver.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFullReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"## fmt\n\n`src/gone.rs` L1 (function)\n\n\n---\n\n`src/more.rs` L5 (function)\n\n```rs\n    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result { write!(f, \"a\") }\n}\n\npub mod inner {\n```\n\n\n---\n\n`src/more.rs` L9 (function)\n\n```rs\n\n```\n\n\n---\n\n`src/shapes.rs` L8 (function)\n\n```rs\n    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {\n        write!(f, \"circle {}\", self.r)\n    }\n}\n\n```\n\n← Square\n\n---\n\n`src/shapes.rs` L14 (function)\n\n```rs\nimpl fmt::Display for Square { fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result { write!(f, \"square\") } }\n\n```\n\n\n---\n\n`src/view.js` L1 (function)\n\n```js\nfunction fmt(value) {\n  return render(value);\n}\n\n```\n\n→ render\n\n---\n\n`tail.py` L1 (function)\n\n```py\ndef fmt(x):\n    return str(x)\n```\n\n\n---\n\n","type":"text"}],"isError":false}})";

constexpr const char* kCompactReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"## fmt\n\n`src/gone.rs` L1 (function)\n\n\n---\n\n`src/more.rs` L5 (function)\n\n```rs\n    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result { write!(f, \"a\") }\n}\n\npub mod inner {\n```\n\n\n---\n\n`src/more.rs` L9 (function)\n\n```rs\n\n```\n\n\n---\n\n`src/shapes.rs` L8 (function)\n\n```rs\n    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {\n        write!(f, \"circle {}\", self.r)\n    }\n}\n```\n\n← Square\n\n---\n\n`src/shapes.rs` L14 (function)\n\n```rs\nimpl fmt::Display for Square { fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result { write!(f, \"square\") } }\n```\n\n\n---\n\n`src/view.js` L1 (function)\n\n```js\nfunction fmt(value) {\n  return render(value);\n}\n```\n\n→ render\n\n---\n\n`tail.py` L1 (function)\n\n```py\ndef fmt(x):\n    return str(x)\n```\n\n\n---\n\n","type":"text"}],"isError":false}})";

TEST(GetSymbolReplyTest, ACommonNameAnswersByteForByteAsBefore) {
    TempWorkspace workspace;
    workspace.write("src/shapes.rs", "use std::fmt;\n\npub struct Circle {\n    r: u32,\n}\n\nimpl fmt::Display for Circle {\n    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {\n        write!(f, \"circle {}\", self.r)\n    }\n}\n\npub struct Square;\nimpl fmt::Display for Square { fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result { write!(f, \"square\") } }\n\npub fn area(c: &Circle) -> u32 {\n    c.r * c.r\n}\n");
    workspace.write("src/view.js", "function fmt(value) {\r\n  return render(value);\r\n}\r\n\r\nfunction render(value) {\r\n  return String(value);\r\n}\r\n");
    workspace.write("tail.py", "def fmt(x):\n    return str(x)");
    workspace.write("src/more.rs", "use std::fmt;\n\npub struct A;\nimpl fmt::Display for A {\n    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result { write!(f, \"a\") }\n}\n\npub mod inner {\n    pub fn fmt() -> u8 { 1 } pub fn other() -> u8 { 2 }\n}\n");
    workspace.write("src/gone.rs", "pub fn fmt() -> u8 {\n    1\n}\n\npub fn spare() {}\n");
    Daemon daemon(workspace.str());
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built", 60s)) << daemon.stderr_text();
    std::filesystem::remove(workspace.path() / "src" / "gone.rs");
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_symbol",)";
    EXPECT_EQ(daemon.request(call + R"("arguments":{"name":"fmt"}}})"), kFullReply);
    EXPECT_EQ(daemon.request(call + R"("arguments":{"name":"fmt","compression_level":1}}})"), kCompactReply);
    EXPECT_EQ(daemon.finish().status, 0) << daemon.stderr_text();
}

}  // namespace
}  // namespace vesk::testing
