/*
 * Runs run_index_trace on a fixed list of seeds, one test case per seed, and each case fails with
 * the trace's report when its index differs from a clean index of the final tree. A second test
 * runs consecutive seeds taken from the environment, prints a MISMATCH block for each seed that
 * differs and a closing RAN line, and fails if any seed differed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "index_trace.hpp"

namespace vesk::testing {
namespace {

struct SeedCase {
    unsigned seed;
    const char* why;  // what the trace of this seed has found
};

// Seeds whose traces found faults (most runs of each find it again; the kills and the races
// land where their seeded moments put them), and two whose traces matched in every run.
const std::vector<SeedCase> kSeeds = {
    {78, "a file switched to another branch and back during a cold pass keeps the other content"},
    {69, "a file switched to another branch and back during a cold pass keeps the other content"},
    {29, "a file switched to another branch and back during a cold pass keeps the other content"},
    {3, "a kill -9 while removeFile re-targets the callers of a name loses a reference"},
    {81, "a kill -9 while removeFile re-targets the callers of a name loses a reference"},
    {80, "a definition indexed by one daemon late in another's start-up pass gets no edges"},
    {83, "a definition indexed by one daemon late in another's start-up pass gets no edges"},
    {2, "matched"},
    {5, "matched"},
};

class IndexTraceTest : public ::testing::TestWithParam<SeedCase> {};

TEST_P(IndexTraceTest, IndexMatchesACleanIndexOfTheFinalTree) {
    const TraceOutcome outcome = run_index_trace(GetParam().seed);
    EXPECT_TRUE(outcome.matched()) << outcome.report;
}

// Each case is named from its seed, as Seed78, so no seed may appear twice in kSeeds.
INSTANTIATE_TEST_SUITE_P(Seeds, IndexTraceTest, ::testing::ValuesIn(kSeeds),
                         [](const ::testing::TestParamInfo<SeedCase>& param_info) {
                             return "Seed" + std::to_string(param_info.param.seed);
                         });

// An unset or empty variable gives the fallback; any other text goes through std::stoul, which
// throws on text that does not start with a number.
unsigned long environment_number(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::stoul(text) : fallback;
}

// Puts ", " between words: {"file", "edge"} gives "file, edge", and an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// The long run of scripts/fuzz-index: the seeds from VESK_INDEX_TRACE_FIRST on, at most
// VESK_INDEX_TRACE_COUNT of them, no new one after VESK_INDEX_TRACE_SECONDS.
TEST(IndexTraceRange, SeedsFromTheEnvironment) {
    // Only an unset FIRST skips the test; FIRST set to an empty string runs from seed 0.
    if (std::getenv("VESK_INDEX_TRACE_FIRST") == nullptr) GTEST_SKIP() << "run by scripts/fuzz-index";
    const unsigned long first = environment_number("VESK_INDEX_TRACE_FIRST", 0);
    const unsigned long count = environment_number("VESK_INDEX_TRACE_COUNT", 1);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(environment_number("VESK_INDEX_TRACE_SECONDS", 600));
    std::vector<unsigned long> mismatched;
    unsigned long ran = 0;
    // Runs at most count seeds, so FIRST 100 and COUNT 3 give 100, 101 and 102. The deadline is
    // checked only before a seed starts, so the last seed runs to its end even past it.
    for (unsigned long seed = first; seed < first + count && std::chrono::steady_clock::now() < deadline; ++seed) {
        const TraceOutcome outcome = run_index_trace(static_cast<unsigned>(seed));
        ++ran;
        if (outcome.matched()) continue;
        mismatched.push_back(seed);
        std::printf("MISMATCH seed %lu: differs in %s; racing steps: %s\n%s\n", seed, joined(outcome.kinds).c_str(),
                    joined(outcome.racing_steps).c_str(), outcome.report.c_str());
        // Flushed at once so each mismatch shows up while later seeds still run, even when stdout
        // goes to a pipe.
        std::fflush(stdout);
    }
    std::string seeds;
    // Each seed gets a leading space, so the summary ends "mismatched: 3 81".
    for (const unsigned long seed : mismatched) seeds += fmt::format(" {}", seed);
    std::printf("RAN %lu seeds from %lu; %zu mismatched:%s\n", ran, first, mismatched.size(), seeds.c_str());
    EXPECT_TRUE(mismatched.empty()) << "seeds with differences:" << seeds;
}

}  // namespace
}  // namespace vesk::testing
