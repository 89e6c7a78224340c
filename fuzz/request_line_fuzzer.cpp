// Answers the input as one protocol line, as the server loop would, in a small workspace that
// is made and indexed once per process and removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app_state.hpp"
#include "app/startup_indexing.hpp"
#include "base/json.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "mcp/server.hpp"

namespace {

namespace fs = std::filesystem;

fs::path g_workspace;
std::shared_ptr<vesk::AppState> g_state;

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void make_workspace() {
    std::string pattern = (fs::temp_directory_path() / "vesk-request-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    g_workspace = pattern;
    write_file(g_workspace / "src/lib.rs", "/// Adds.\npub fn add(a: i32, b: i32) -> i32 { a + b }\n");
    write_file(g_workspace / "src/main.py", "from util import helper\n\ndef main():\n    return helper()\n");
    write_file(g_workspace / "src/util.py", "def helper():\n    return 1\n");
    write_file(g_workspace / "README.md", "# Demo\n\n## Usage\n\nRun it.\n");
}

void remove_workspace() {
    g_state.reset();
    std::error_code ignored;
    fs::remove_all(g_workspace, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::vector<std::string> warnings;
    vesk::log::install(vesk::log::Filter::parse("off", warnings), false);
    make_workspace();
    auto state = vesk::AppState::create(g_workspace.string());
    if (!state) std::abort();
    vesk::initial_indexing_task(g_workspace.string(), {}, *state, std::stop_token());
    g_state = std::move(*state);
    std::atexit(remove_workspace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    // The loop splits the stream at line feeds and ends it on bad UTF-8, so neither reaches a line.
    if (line.find('\n') != std::string_view::npos || !vesk::is_valid_utf8(line)) return -1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return -1;
    auto reply = vesk::answer_request_line(*g_state, line);
    // Every reply is one line of valid JSON.
    if (reply && (reply->find('\n') != std::string::npos || !vesk::parse_json(*reply))) std::abort();
    return 0;
}
