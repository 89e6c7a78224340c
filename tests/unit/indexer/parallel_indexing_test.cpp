// Parse workers must not change what a pass stores or says: ids, rows, warnings and the
// "Error parsing" lines come out exactly as from one worker, whatever the files' sizes and kinds.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/cpu_time_watch.hpp"
#include "base/logger.hpp"
#include "base/thread.hpp"
#include "indexer/indexer.hpp"
#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/sqlite_text.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using testing::StderrCapture;
using testing::TempWorkspace;

constexpr int kModules = 40;

// Several languages calling across files, documents and text outlines, files that fail or are
// skipped, and a few large files among many small ones so that workers finish out of order.
void write_mixed_workspace(const TempWorkspace& workspace) {
    for (int i = 0; i < kModules; ++i) {
        const std::string n = std::to_string(i);
        const std::string p = std::to_string(i == 0 ? 0 : i - 1);
        workspace.write("js/m" + n + ".js",
                        "import { f" + p + " } from './m" + p + ".js';\nexport function f" + n + "(x) {\n  return f" + p +
                            "(x) + g" + n + "(x);\n}\nfunction g" + n + "(y) { return new Box" + n + "(y); }\n");
        workspace.write("py/p" + n + ".py", "from py.p" + p + " import pf" + p + "\n\nclass Box" + n +
                                                ":\n    def open(self):\n        return pf" + p + "(1)\n\ndef pf" + n +
                                                "(x):\n    return Box" + n + "().open()\n");
        workspace.write("go/g" + n + ".go", "package g\n\ntype T" + n + " struct{}\n\nfunc (t T" + n + ") Run() int {\n\treturn G" +
                                                p + "()\n}\n\nfunc G" + n + "() int { return 1 }\n");
        workspace.write("docs/d" + n + ".md", "# Part " + n + "\n\n## Details\n\ntext\n");
    }
    std::string big_rust;
    for (int i = 0; i < 3000; ++i) {
        big_rust += "pub fn r" + std::to_string(i) + "() -> u32 { f" + std::to_string(i % kModules) + "(); r" +
                    std::to_string(i == 0 ? 0 : i - 1) + "() }\n";
    }
    workspace.write("rust/big.rs", big_rust);
    workspace.write("rust/small.rs", "pub struct S;\nimpl S {\n    pub fn call(&self) { r7(); }\n}\n");
    workspace.write("ts/api.ts", "export interface Api { get(): string }\nexport class Impl implements Api {\n"
                                 "  get() { return f3(1); }\n}\n");
    workspace.write("web/index.html", "<html><body><div id=\"main\"><p>x</p></div></body></html>\n");
    workspace.write("data/config.json", "{\"name\": \"x\", \"nested\": {\"key\": [1, 2]}}\n");
    workspace.write("docs/broken.docx", "this is no zip archive");
    workspace.write("py/latin1.py", "# caf\xe9\ndef f():\n    pass\n");
    workspace.write("docs/na\xefve.md", "# Named in Latin-1\n");
}

struct PassRecord {
    std::string stats;
    std::string rows;
    std::string log;
};

// `thread_starts`: how many threads the system grants the pass, when it is not all it asks for.
PassRecord index_with(const TempWorkspace& workspace, std::size_t workers,
                      std::optional<std::size_t> thread_starts = std::nullopt) {
    const TempWorkspace store;
    auto db = GraphDB::open(store.str() + "/index.db");
    EXPECT_TRUE(db);
    if (!db) return {};
    std::vector<std::string> warnings;
    log::install(log::Filter::parse("debug", warnings), false);
    PassRecord record;
    {
        const StderrCapture capture;
        std::optional<ThreadStartLimit> limit;
        if (thread_starts) limit.emplace(*thread_starts);
        Indexer indexer = create_indexer(workspace.str(), workers);
        auto stats = index_workspace(indexer, **db, nullptr);
        EXPECT_TRUE(stats) << (stats ? "" : stats.error().message());
        if (stats) {
            record.stats = fmt::format("{} {} {}", stats->scanned_files, stats->indexed_files, stats->symbols_extracted);
        }
        record.log = testing::log_without_times(capture.text());
    }
    log::install(log::Filter::default_filter(), false);
    (*db)->with_connection([&](sqlite3* c) -> Status {
        for (const char* sql : {"SELECT id, path, hash, language, char_count FROM files ORDER BY id",
                                "SELECT * FROM nodes ORDER BY id", "SELECT * FROM edges ORDER BY from_id, to_id, kind",
                                "SELECT * FROM metadata ORDER BY key"}) {
            record.rows += std::string(sql) + "\n" + testing::query_rows(c, sql);
        }
        return {};
    });
    return record;
}

TEST(ParallelIndexingTest, EightWorkersStoreAndLogExactlyWhatOneDoes) {
    const TempWorkspace workspace;
    write_mixed_workspace(workspace);
    const PassRecord one = index_with(workspace, 1);
    // The fixture exercises what it is meant to: edges, a failed document, skipped text.
    ASSERT_NE(one.rows.find("function_call"), std::string::npos);
    ASSERT_NE(one.log.find("Error parsing docs/broken.docx: "), std::string::npos) << one.log;
    ASSERT_NE(one.log.find("Skipping non-UTF-8 file: py/latin1.py"), std::string::npos) << one.log;
    ASSERT_NE(one.rows.find("docs/na\xef\xbf\xbdve.md"), std::string::npos) << "a name that is not UTF-8 is indexed";
    for (int round = 0; round < 3; ++round) {
        const PassRecord eight = index_with(workspace, 8);
        EXPECT_EQ(eight.stats, one.stats);
        EXPECT_EQ(eight.rows, one.rows);
        EXPECT_EQ(eight.log, one.log);
    }
}

// The lines of a log that say how many threads started, apart from the rest.
struct SplitLog {
    std::vector<std::string> thread_warnings;
    std::string rest;
};

SplitLog split_thread_warnings(const std::string& log) {
    SplitLog split;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("] Started only ") != std::string::npos) {
            split.thread_warnings.push_back(line);
        } else {
            split.rest += line + "\n";
        }
    }
    return split;
}

struct RefusalCase {
    std::string name;
    std::size_t thread_starts;
    std::vector<std::string> thread_warnings;
};

class ThreadRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// However many threads the system refuses, the pass stores and reports exactly what one worker
// does, and says how many threads it went on with.
TEST_P(ThreadRefusalTest, StoresAndLogsWhatOneWorkerDoes) {
    const TempWorkspace workspace;
    write_mixed_workspace(workspace);
    // The watching thread of parse bounds starts with the first parser: not one of those refused.
    ASSERT_TRUE(CpuTimeWatch::start_watching());
    const PassRecord one = index_with(workspace, 1);
    const PassRecord refused = index_with(workspace, 8, GetParam().thread_starts);
    EXPECT_EQ(refused.stats, one.stats);
    EXPECT_EQ(refused.rows, one.rows);
    const SplitLog log = split_thread_warnings(refused.log);
    EXPECT_EQ(log.rest, one.log);
    EXPECT_EQ(log.thread_warnings, GetParam().thread_warnings);
}

std::string refusal_line(const std::string& target_and_count) {
    return "WARN  vesk_daemon::indexer" + target_and_count +
           ": Failed to start a thread: Resource temporarily unavailable (os error 11)";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ThreadRefusalTest,
    ::testing::Values(RefusalCase{"NoThreadAtAll",
                                  0,
                                  {refusal_line("::walker] Started only 0 of 7 hash workers"),
                                   refusal_line("] Started only 0 of 8 parse workers")}},
                      RefusalCase{"SomeParseWorkers", 10, {refusal_line("] Started only 3 of 8 parse workers")}}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk
