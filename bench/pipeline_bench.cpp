// Times run_pipeline on a synthetic workspace shaped like a large Go code base (about 5,500
// files, some 25 symbols each, a few Markdown documents) and prints the median call as a ratio
// against one full scan of the nodes table, so the figure carries over between machines.
// git is kept out of the measurement: PATH is emptied before timing, so its start fails at once.
//
// With --workspace, indexes an existing folder instead (a warm pass when it was indexed before)
// and prints, for each of a few tasks, the median run_pipeline call in milliseconds beside the
// medians of the call without its recording (the session memory file grows with every call)
// and of its parts as separate calls, git and the two records included, and a hash of the call's
// result so that two builds can be checked to answer alike.
//
// Usage: bench_pipeline [file count] [repetitions]
//        bench_pipeline --workspace FOLDER [repetitions]

#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "bench_support.hpp"
#include "app/startup_indexing.hpp"
#include "base/json.hpp"
#include "base/logger.hpp"
#include "graph/counters.hpp"
#include "graph/file_summary.hpp"
#include "graph/node_name_search.hpp"
#include "graph/node_queries.hpp"
#include "mcp/server.hpp"
#include "mcp/handlers/run_pipeline_tool.hpp"
#include "pipeline/candidates.hpp"
#include "pipeline/run.hpp"
#include "search/search_engine.hpp"
#include "session/session_memory.hpp"

namespace {

using vesk::bench::median_ms;
using vesk::bench::write_file;

namespace fs = std::filesystem;

constexpr const char* kTask = "fix the token expiry error in the http client request handler";
constexpr int kFilesPerPackage = 50;
constexpr int kFunctionsPerFile = 12;
constexpr int kTypesPerFile = 6;
constexpr int kDocumentEvery = 200;

const std::vector<std::string> kVerbs = {"Parse", "Read", "Write", "Encode", "Decode", "Handle", "Serve", "Close",
                                         "Open", "Format", "Scan", "Validate", "Resolve", "Build", "Load", "Store"};
const std::vector<std::string> kNouns = {"Header", "Request", "Response", "Token", "Buffer", "Conn", "Client",
                                         "Server", "Value", "Field", "Node", "Frame", "Cookie", "Stream", "Entry",
                                         "Record", "Table", "Index", "Error", "Config"};

const std::string& pick(const std::vector<std::string>& words, int n) {
    return words[static_cast<std::size_t>(n) % words.size()];
}

std::string go_file(int index) {
    std::string text = fmt::format("package pkg{}\n\nimport (\n\t\"fmt\"\n\t\"io\"\n)\n\n", index / kFilesPerPackage);
    for (int t = 0; t < kTypesPerFile; ++t) {
        const std::string type = pick(kNouns, index * 7 + t * 3) + pick(kNouns, index + t * 11) + std::to_string(t);
        text += fmt::format("// {} holds state for one operation.\ntype {} struct {{\n\tname string\n\tsize int\n}}\n\n",
                            type, type);
        text += fmt::format("func (v *{}) {}() error {{\n\treturn fmt.Errorf(\"%s\", v.name)\n}}\n\n", type,
                            pick(kVerbs, index + t));
    }
    for (int f = 0; f < kFunctionsPerFile; ++f) {
        const std::string name = pick(kVerbs, index * 3 + f) + pick(kNouns, index * 5 + f * 7) + std::to_string(index % 97);
        text += fmt::format("func {}(r io.Reader) (int, error) {{\n\tvar buf [64]byte\n\tn, err := r.Read(buf[:])\n"
                            "\treturn n, err\n}}\n\n",
                            name);
    }
    return text;
}

std::string markdown_document(int index) {
    return fmt::format("# Package pkg{}\n\nThe client sends a request and the handler checks the token.\n\n"
                       "## Errors\n\nAn expired token gives an error.\n",
                       index / kFilesPerPackage);
}

void generate_workspace(const fs::path& root, int files) {
    for (int i = 0; i < files; ++i) {
        const fs::path package = root / "src" / fmt::format("pkg{}", i / kFilesPerPackage);
        write_file(package / fmt::format("file{}.go", i), go_file(i));
        if (i % kDocumentEvery == 0) write_file(package / "README.md", markdown_document(i));
    }
}

// Tasks an agent might send: sentences (one TF-IDF token, so the substring fallback runs) and
// identifiers that the ranking can place.
const std::vector<std::string> kWorkspaceTasks = {
    "fix the borrow checker error message for closures capturing a moved value",
    "add a timeout to the http client request and retry on connection reset",
    "ServeHTTP ReadResponse parseHeader",
};

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Medians of the wall time and of this thread's processor time (which leaves out the wait for
// other processes, so it moves less on a busy machine; a child process's own time is not in it).
void print_medians(const char* name, int repetitions, const std::function<void()>& work) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < repetitions; ++i) {
        const double cpu_start = thread_cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        work();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(thread_cpu_ms() - cpu_start);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    fmt::print("  {:<20} wall {:8.2f} ms   cpu {:8.2f} ms\n", name, wall[wall.size() / 2], cpu[cpu.size() / 2]);
}

int bench_workspace(const fs::path& root, int repetitions) {
    auto state = vesk::AppState::create(root.string());
    if (!state) {
        fmt::print(stderr, "cannot create the state: {}\n", state.error().message());
        return 1;
    }
    vesk::initial_indexing_task(root.string(), {}, *state, std::stop_token());
    vesk::AppState& app = **state;
    const auto counts = vesk::get_index_counts(*app.db);
    fmt::print("indexed: {} files, {} symbols\n", counts ? counts->files : -1, counts ? counts->nodes : -1);
    bool failed = false;
    for (const auto& task : kWorkspaceTasks) {
        const vesk::Json args = {{"task", task}};
        auto first = vesk::handle_run_pipeline(app, args);
        if (!first) return 1;
        fmt::print("task \"{}\" (result hash {:016x})\n", task, fnv1a(vesk::dump_json(*first)));
        const std::vector<std::string_view> words = vesk::split_query_terms(task);
        const vesk::PipelineRequest request{task, std::nullopt, false, std::nullopt};
        print_medians("run_pipeline call", repetitions, [&] { failed = failed || !vesk::handle_run_pipeline(app, args); });
        print_medians("without recording", repetitions, [&] {
            failed = failed || !vesk::run_pipeline(*app.db, *app.search, app.indexed_trees(), request);
        });
        print_medians("word scan", repetitions,
                      [&] { failed = failed || !vesk::search_symbols_by_words(*app.db, words, 5); });
        for (std::size_t parts : {2u, 3u, 4u, 6u, 8u}) {
            print_medians(fmt::format("word scan, {} parts", parts).c_str(), repetitions,
                          [&] { failed = failed || !vesk::search_symbols_by_words(*app.db, words, 5, parts, parts); });
        }
        if (auto ranked = vesk::rank_pivot_files(*app.db, *app.search, app.indexed_trees(), request)) {
            print_medians("related files", repetitions, [&] { vesk::add_related_files(*app.db, *ranked); });
        }
        print_medians("files in one scan", repetitions, [&] { failed = failed || !vesk::scan_file_summaries(*app.db); });
        print_medians("git diff", repetitions, [&] { vesk::list_changed_files(app.workspace_root); });
        print_medians("TF-IDF query", repetitions, [&] {
            app.search->with_index([&](const vesk::SearchIndex& index) { vesk::search_symbols_tfidf(index, task); });
        });
        print_medians("token counters", repetitions, [&] { failed = failed || !vesk::record_tool_call(*app.db, 0, 0); });
        print_medians("session memory", repetitions, [&] {
            failed = failed || !vesk::record_mcp_call(app.workspace_root, app.session_id, task, {}, {}, 0);
        });
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string_view(argv[1]) == "--workspace") {
        std::vector<std::string> ignored;
        vesk::log::install(vesk::log::Filter::parse("error", ignored), false);
        return bench_workspace(fs::absolute(argv[2]), argc > 3 ? std::max(1, std::atoi(argv[3])) : 25);
    }
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5500;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 25;
    std::vector<std::string> ignored;
    vesk::log::install(vesk::log::Filter::parse("error", ignored), false);

    const auto scratch = vesk::bench::make_scratch_folder();
    if (!scratch) return 1;
    const fs::path root = *scratch;
    generate_workspace(root, files);
    auto state = vesk::AppState::create(root.string());
    if (!state) {
        fmt::print(stderr, "cannot create the state: {}\n", state.error().message());
        return 1;
    }
    vesk::initial_indexing_task(root.string(), {}, *state, std::stop_token());
    const auto counts = vesk::get_index_counts(*(*state)->db);

    const fs::path empty_path = root / "no-programs";
    fs::create_directories(empty_path);
    ::setenv("PATH", empty_path.c_str(), 1);

    const vesk::Json args = {{"task", kTask}};
    bool failed = false;
    const auto call = [&] { failed = failed || !vesk::handle_run_pipeline(**state, args); };
    const auto scan = [&] { failed = failed || !vesk::search_symbols(*(*state)->db, "no such symbol", 5); };
    call();
    const double pipeline = median_ms(repetitions, call);
    const double baseline = median_ms(repetitions, scan);

    fmt::print("indexed: {} files, {} symbols\n", counts ? counts->files : -1, counts ? counts->nodes : -1);
    fmt::print("run_pipeline median / one full nodes scan: {:.1f}\n", pipeline / baseline);
    if (std::getenv("VESK_BENCH_ABSOLUTE") != nullptr) {
        fmt::print(stderr, "run_pipeline median {:.2f} ms, scan median {:.2f} ms\n", pipeline, baseline);
    }
    std::error_code error;
    fs::remove_all(root, error);
    return failed ? 1 : 0;
}
