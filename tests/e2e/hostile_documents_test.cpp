// Small files that blow up when read: a PDF whose pages all name one stream, a PDF of Flate
// inside Flate, one line of deeply nested HTML, Office parts full of text. Each may cost its own file, never the daemon: the pass
// goes on, the index stays small and every request is answered in time.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/daemon_driver.hpp"
#include "support/hostile_documents.hpp"
#include "support/office_builder.hpp"
#include "support/process_status.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRunPipeline =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_pipeline","arguments":{"task":"alpha notes words"}}})";
constexpr std::size_t kTextLimit = std::size_t{16} << 20;
constexpr std::string_view kTextLimitError = "Document text exceeds the limit of 16777216 bytes";

// The first column of every row of a query on the workspace's index, as text.
std::vector<std::string> query_index(const TempWorkspace& workspace, const std::string& sql) {
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    const std::string path = (workspace.path() / ".vesk" / "index.db").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return values;
}

// Starts the daemon on the workspace, waits for the start-up task and checks that a run_pipeline
// call is answered quickly afterwards; returns the log.
std::string index_and_run_pipeline(const TempWorkspace& workspace) {
    Daemon daemon(workspace.str(), DaemonOptions{.cwd = workspace.str(), .env = {}});
    EXPECT_TRUE(daemon.wait_for_log("TF-IDF index built", 60s)) << daemon.stderr_text();
    const auto sent = std::chrono::steady_clock::now();
    const std::string reply = daemon.request(kRunPipeline);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    EXPECT_NE(reply.find(R"("id":1,"jsonrpc":"2.0","result":)"), std::string::npos) << reply;
    const DaemonExit exit = daemon.finish();
    EXPECT_EQ(exit.status, 0);
    return exit.err;
}

// 64 pages under 10 KB of PDF that all show one stream of 4 MiB: some 170 MB of text.
TEST(HostileDocumentsTest, PdfWhosePagesShareOneStreamFailsAloneAndThePassGoesOn) {
    TempWorkspace workspace;
    workspace.write("shared.pdf", shared_stream_pdf(64, text_showing_content(4u << 20)));
    workspace.write("notes.md", "# Notes\nalpha words\n");
    const std::string log = index_and_run_pipeline(workspace);
    EXPECT_NE(log.find("Error parsing shared.pdf: " + std::string(kTextLimitError) + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Initial indexing task failed"), std::string::npos) << log;
    EXPECT_EQ(query_index(workspace, "SELECT path FROM files ORDER BY path"), std::vector<std::string>{"notes.md"});
}

// Forty kilobytes that decode to 16 GiB: decoding stops at the content limit, so the pass ends
// and the daemon answers and stops as it should.
TEST(HostileDocumentsTest, PdfOfFlateInsideFlateFailsAloneAndThePassGoesOn) {
    TempWorkspace workspace;
    workspace.write("bomb.pdf", flate_in_flate_pdf(std::uint64_t{16} << 30));
    workspace.write("notes.md", "# Notes\nalpha words\n");
    const std::string log = index_and_run_pipeline(workspace);
    EXPECT_NE(log.find("Error parsing bomb.pdf: PDF content exceeds 67108864 bytes at page 1\n"), std::string::npos)
        << log;
    EXPECT_EQ(query_index(workspace, "SELECT path FROM files ORDER BY path"), std::vector<std::string>{"notes.md"});
}

TEST(HostileDocumentsTest, SlidesAndWordTextPastTheLimitFailAloneAndThePassGoesOn) {
    TempWorkspace workspace;
    const std::string slide = slide_xml(text_runs(kTextLimit / 2 + 1));
    write_zip(workspace.path() / "deck.pptx", pptx_parts({slide, slide}));
    write_zip(workspace.path() / "long.docx", docx_parts(word_paragraph(text_runs(kTextLimit + 1))));
    write_zip(workspace.path() / "short.docx", docx_parts(word_paragraph({"alpha", "words"})));
    const std::string log = index_and_run_pipeline(workspace);
    for (const char* file : {"deck.pptx", "long.docx"}) {
        EXPECT_NE(log.find("Error parsing " + std::string(file) + ": " + std::string(kTextLimitError) + "\n"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(query_index(workspace, "SELECT path FROM files ORDER BY path"), std::vector<std::string>{"short.docx"});
}

// Sixteen Word files of some 70 KB, each with one run of almost 16 MiB of "ab ab ...": every
// run_pipeline reads all of them, and one that held all their terms at once would need gigabytes.
// The ranking holds one document's text at a time. The address-space limit, far above what the
// ranking needs, keeps a ranking that does hold them from taking the machine's memory.
TEST(HostileDocumentsTest, RankingManyLargeDocumentsTakesBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    TempWorkspace workspace;
    std::string run;
    while (run.size() + 3 < kTextLimit) run += "ab ";
    const std::vector<ZipPart> parts = docx_parts(word_paragraph({run}));
    run = {};
    for (int i = 0; i < 16; ++i) write_zip(workspace.path() / ("doc" + std::to_string(i) + ".docx"), parts);
    ASSERT_LT(fs::file_size(workspace.path() / "doc0.docx"), 128u << 10);
    Daemon daemon(workspace.str(), DaemonOptions{.cwd = workspace.str(), .env = {}});
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built", 120s)) << daemon.stderr_text();
    ASSERT_EQ(query_index(workspace, "SELECT COUNT(*) FROM files"), std::vector<std::string>{"16"});
    const std::size_t mapped = status_bytes(daemon.pid(), "VmSize");
    const std::size_t before = status_bytes(daemon.pid(), "VmHWM");
    ASSERT_GT(mapped, 0u);
    const rlimit limit{mapped + (std::size_t{1} << 30), mapped + (std::size_t{1} << 30)};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_AS, &limit, nullptr), 0);
    for (int call = 0; call < 2; ++call) {
        daemon.send(kRunPipeline);
        const std::string reply = daemon.read_line(120s);
        EXPECT_NE(reply.find(R"("id":1,"jsonrpc":"2.0","result":)"), std::string::npos) << reply.substr(0, 300);
        EXPECT_EQ(reply.find("Internal fault"), std::string::npos) << reply.substr(0, 300);
    }
    const std::size_t growth = status_bytes(daemon.pid(), "VmHWM") - before;
    EXPECT_LT(growth, std::size_t{256} << 20) << "peak grew by " << (growth >> 20) << " MiB";
    EXPECT_EQ(daemon.finish().status, 0);
}

// Every element's first line is the rest of the file: whole, the signatures of this 22 KB file
// would fill 22 MB of the index.
TEST(HostileDocumentsTest, OneLineOfNestedHtmlKeepsTheIndexSmallAndCompressesQuickly) {
    TempWorkspace workspace;
    constexpr std::size_t kDepth = 2000;
    workspace.write("deep.html", nested_html_line(kDepth));
    Daemon daemon(workspace.str(), DaemonOptions{.cwd = workspace.str(), .env = {}});
    ASSERT_TRUE(daemon.wait_for_log("TF-IDF index built", 60s)) << daemon.stderr_text();
    EXPECT_EQ(query_index(workspace, "SELECT COUNT(*) FROM nodes"), std::vector<std::string>{std::to_string(kDepth)});
    EXPECT_EQ(query_index(workspace, "SELECT MAX(length(signature)) FROM nodes"), std::vector<std::string>{"201"});
    EXPECT_LT(fs::file_size(workspace.path() / ".vesk" / "index.db"), 8u << 20);

    // Written after the start-up pass, which would otherwise index it too. Its parse gives up after
    // six seconds of CPU time, however long a busy machine makes those; it would run for minutes.
    workspace.write("deeper.html", nested_html_line(90'000));
    const auto sent = std::chrono::steady_clock::now();
    daemon.send(R"({"jsonrpc":"2.0","id":2,"method":"compressFile","params":{"path":"deeper.html"}})");
    const std::string reply = daemon.read_line(120s);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 60s);
    EXPECT_NE(reply.find(R"("id":2,"jsonrpc":"2.0","result":{"compressed_chars":990001,)"), std::string::npos)
        << reply.substr(0, 200);
    EXPECT_EQ(daemon.finish().status, 0);
}

}  // namespace
}  // namespace vesk::testing
