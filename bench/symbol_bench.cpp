// Times get_symbol on a common name in a synthetic Rust tree shaped like a large crate with one
// generated file: that file holds about 5,000 symbols, 400 of them a method `fmt`, and 200 other
// files hold one `fmt` each. The median call is printed beside a reference measured in the same
// run, reading the generated file and counting its lines that name `fmt` (what `grep -c` does),
// and as the ratio of the two, so the figure carries over between machines.
//
// Then a refusal: get_symbol on a name defined 400,000 times in one file, whose answer passes the
// reply limit, timed beside the same reference on that file.
//
// Usage: bench_symbol [repetitions]

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "bench_support.hpp"
#include "app/startup_indexing.hpp"
#include "base/json.hpp"
#include "base/logger.hpp"
#include "graph/counters.hpp"
#include "mcp/handlers/symbol_tools.hpp"

namespace {

using vesk::bench::median_ms;
using vesk::bench::write_file;

namespace fs = std::filesystem;

constexpr int kGeneratedFormatters = 400;
constexpr int kGeneratedHelpers = 4200;
constexpr int kOtherFiles = 200;
constexpr int kHelpersPerOtherFile = 10;
constexpr double kTargetMs = 300.0;
constexpr int kRefusedDefinitions = 400'000;
constexpr double kRefusalTargetMs = 2000.0;

std::string formatter(const std::string& type) {
    return fmt::format("pub struct {0} {{\n    value: u32,\n}}\n\n"
                       "impl fmt::Display for {0} {{\n"
                       "    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {{\n"
                       "        write!(f, \"{{}}\", self.value)\n    }}\n}}\n\n",
                       type);
}

std::string helper(const std::string& name, int value) {
    return fmt::format("pub fn {}() -> u32 {{\n    {}\n}}\n\n", name, value);
}

std::string generated_file() {
    std::string text = "use std::fmt;\n\n";
    for (int i = 0; i < kGeneratedFormatters; ++i) text += formatter(fmt::format("Generated{}", i));
    for (int i = 0; i < kGeneratedHelpers; ++i) text += helper(fmt::format("generated_helper_{}", i), i);
    return text;
}

std::string other_file(int index) {
    std::string text = "use std::fmt;\n\n" + formatter(fmt::format("Item{}", index));
    for (int i = 0; i < kHelpersPerOtherFile; ++i) text += helper(fmt::format("helper_{}_{}", index, i), i);
    return text;
}

void generate_tree(const fs::path& root) {
    write_file(root / "src" / "generated.rs", generated_file());
    for (int i = 0; i < kOtherFiles; ++i) write_file(root / "src" / fmt::format("mod{}", i / 20) / fmt::format("item{}.rs", i), other_file(i));
}

// The lines of the file that hold `word`, read afresh.
std::size_t count_lines_with(const fs::path& path, std::string_view word) {
    std::ifstream in(path, std::ios::binary);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(word) != std::string::npos) ++count;
    }
    return count;
}

std::optional<std::shared_ptr<vesk::AppState>> indexed_state(const fs::path& root) {
    auto state = vesk::AppState::create(root.string());
    if (!state) {
        fmt::print(stderr, "cannot create the state: {}\n", state.error().message());
        return std::nullopt;
    }
    vesk::initial_indexing_task(root.string(), {}, *state, std::stop_token());
    return *state;
}

// The refusal of an answer too large to send, beside reading its file; false when it is not refused.
bool time_refusal(const fs::path& root, int repetitions) {
    std::string text;
    for (int i = 0; i < kRefusedDefinitions; ++i) text += "def dup():0\n";
    write_file(root / "many.py", text);
    auto state = indexed_state(root);
    if (!state) return false;
    const vesk::Json args = {{"name", "dup"}};
    bool refused = true;
    std::string message;
    const auto call = [&] {
        auto reply = vesk::handle_get_symbol(**state, args);
        refused = refused && !reply;
        if (!reply) message = reply.error().message();
    };
    std::size_t matching_lines = 0;
    const auto reference = [&] { matching_lines = count_lines_with(root / "many.py", "dup"); };
    const double refusal = median_ms(repetitions, call);
    const double baseline = median_ms(repetitions, reference);
    fmt::print("get_symbol dup ({} definitions) refused in a median {:.1f} ms (target under {:.0f} ms): {}\n"
               "reference, counting the {} lines naming dup: {:.2f} ms; ratio {:.1f}\n",
               kRefusedDefinitions, refusal, kRefusalTargetMs, message.substr(0, message.find(';')), matching_lines,
               baseline, refusal / baseline);
    return refused && refusal < kRefusalTargetMs;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<std::string> ignored;
    vesk::log::install(vesk::log::Filter::parse("error", ignored), false);

    const auto scratch = vesk::bench::make_scratch_folder();
    if (!scratch) return 1;
    const fs::path root = *scratch;
    generate_tree(root / "crate");
    auto state = indexed_state(root / "crate");
    if (!state) return 1;
    const auto counts = vesk::get_index_counts(*(*state)->db);

    const vesk::Json args = {{"name", "fmt"}};
    bool failed = false;
    std::size_t reply_bytes = 0;
    const auto call = [&] {
        auto reply = vesk::handle_get_symbol(**state, args);
        failed = failed || !reply;
        if (reply) reply_bytes = reply->get<std::string>().size();
    };
    std::size_t matching_lines = 0;
    const auto reference = [&] { matching_lines = count_lines_with(root / "crate" / "src" / "generated.rs", "fmt"); };
    call();
    const double symbol = median_ms(repetitions, call);
    const double baseline = median_ms(repetitions, reference);

    fmt::print("indexed: {} files, {} symbols; get_symbol fmt: {} bytes\n", counts ? counts->files : -1,
               counts ? counts->nodes : -1, reply_bytes);
    fmt::print("get_symbol fmt median {:.1f} ms (target under {:.0f} ms); reference, counting the {} lines naming fmt "
               "in the generated file: {:.2f} ms; ratio {:.1f}\n",
               symbol, kTargetMs, matching_lines, baseline, symbol / baseline);
    const bool refused_in_time = time_refusal(root / "refused", std::min(repetitions, 5));
    std::error_code error;
    fs::remove_all(root, error);
    return failed || symbol >= kTargetMs || !refused_in_time ? 1 : 0;
}
