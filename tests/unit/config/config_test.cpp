/*
 * Tests the configuration readers. Each opens <root>/.vesk/config.json on every call and returns
 * one key's value, or that key's default when the file, the JSON or the value is unusable.
 * Settings gathers all six reads so that one table can give the whole expected result for a file
 * text. Further tests cover files that cannot be read, rereading after changes, and how the root
 * path is joined.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using testing::TempWorkspace;

// What every key reads from one configuration; the member defaults are the keys' defaults.
struct Settings {
    std::vector<std::string> additional_paths{};
    std::vector<std::string> exclude{};
    std::int64_t max_nodes = 200000;
    std::string on_limit_exceeded = "warn";
    std::uint64_t default_budget_tokens = 8000;
    CompressionRules compression_rules{};
    // Defaulted equality lets one EXPECT_EQ compare all six values at once.
    bool operator==(const Settings&) const = default;
};

// gtest finds this printer by argument-dependent lookup, so a failed comparison prints each field.
void PrintTo(const Settings& s, std::ostream* out) {
    *out << "paths=" << ::testing::PrintToString(s.additional_paths)
         << " exclude=" << ::testing::PrintToString(s.exclude) << " max_nodes=" << s.max_nodes
         << " on_limit=" << s.on_limit_exceeded << " budget=" << s.default_budget_tokens
         << " rules=" << ::testing::PrintToString(s.compression_rules);
}

// Calls each reader once, so one file is read six times.
Settings read_settings(const std::string& root) {
    return Settings{read_additional_paths(root), read_exclude(root),           read_max_nodes(root),
                    read_on_limit_exceeded(root), read_default_budget_tokens(root), read_compression_rules(root)};
}

TEST(ConfigTest, EachKeyReadsItsValueOrItsDefault) {
    struct Case {
        std::string text;
        Settings expected;
    };
    // Only a single JSON object counts: empty, broken, array-topped, trailing-data or BOM-prefixed
    // text gives all defaults. Keys are case-sensitive, and a repeated key takes its last value.
    // Integers must have no fraction or exponent and must fit int64 for max_nodes or uint64 for
    // the budget. Lists skip non-strings and keep duplicates. Rule values are clamped to 0..2,
    // while non-integers and values outside int64 drop their entry.
    const Case cases[] = {
        {"", {}},
        {"{", {}},
        {"[{\"max_nodes\": 5}]", {}},
        {"{\"max_nodes\": 5} {}", {}},
        {"\xEF\xBB\xBF{\"max_nodes\": 5}", {}},
        {"{\"max_nodes\": 5, \"max_nodes\": 6}", {.max_nodes = 6}},
        {"{\"unknown\": 1, \"Max_nodes\": 5}", {}},
        {"{\"additional_paths\": [\"C:/src/lib\", 3, null, \"../other\"]}",
         {.additional_paths = {"C:/src/lib", "../other"}}},
        {"{\"additional_paths\": \"C:/src/lib\"}", {}},
        {"{\"exclude\": [\"dist\", 3, \"build\", \"dist\"]}", {.exclude = {"dist", "build", "dist"}}},
        {"{\"exclude\": \"dist\"}", {}},
        {"{\"max_nodes\": -1}", {.max_nodes = -1}},
        {"{\"max_nodes\": 1000.0}", {}},
        {"{\"max_nodes\": 2e5}", {}},
        {"{\"max_nodes\": \"100\"}", {}},
        {"{\"max_nodes\": 9223372036854775807}", {.max_nodes = INT64_MAX}},
        {"{\"max_nodes\": 9223372036854775808}", {}},
        {"{\"max_nodes\": -9223372036854775808}", {.max_nodes = INT64_MIN}},
        {"{\"on_limit_exceeded\": \"stop\"}", {.on_limit_exceeded = "stop"}},
        {"{\"on_limit_exceeded\": \"\"}", {.on_limit_exceeded = ""}},
        {"{\"on_limit_exceeded\": true}", {}},
        {"{\"default_budget_tokens\": 0}", {.default_budget_tokens = 0}},
        {"{\"default_budget_tokens\": -5}", {}},
        {"{\"default_budget_tokens\": 12.0}", {}},
        {"{\"default_budget_tokens\": 1e3}", {}},
        {"{\"default_budget_tokens\": 18446744073709551615}", {.default_budget_tokens = UINT64_MAX}},
        {"{\"default_budget_tokens\": 18446744073709551616}", {}},
        {"{\"compression_rules\": {\"a\": 5, \"b\": -3, \"c\": 1, \"d\": 1.5, \"e\": \"2\", \"f\": null,"
         " \"g\": 9223372036854775808, \"h\": -9223372036854775808, \"*.md\": 0}}",
         {.compression_rules = {{"a", 2}, {"b", 0}, {"c", 1}, {"h", 0}, {"*.md", 0}}}},
        {"{\"compression_rules\": [[\"a\", 1]]}", {}},
        {"{\"additional_paths\": [\"lib\"], \"exclude\": [\"gen\"], \"max_nodes\": 10,"
         " \"on_limit_exceeded\": \"stop\", \"default_budget_tokens\": 500, \"compression_rules\": {\"x.ts\": 2}}",
         {{"lib"}, {"gen"}, 10, "stop", 500, {{"x.ts", 2}}}},
    };
    for (const auto& c : cases) {
        // A fresh workspace for each case, so no file carries over between cases.
        TempWorkspace workspace;
        workspace.write(".vesk/config.json", c.text);
        EXPECT_EQ(read_settings(workspace.str()), c.expected) << c.text;
    }
}

// A file that is missing or does not hold UTF-8 gives the defaults silently; one refused for its
// kind gives them too, with a warning at each read that says what was refused.
TEST(ConfigTest, UnreadableFilesGiveDefaults) {
    TempWorkspace missing;
    TempWorkspace not_utf8;
    // One bad byte rejects the whole file, including its valid max_nodes.
    not_utf8.write(".vesk/config.json", "{\"max_nodes\": 5, \"on_limit_exceeded\": \"st\xFFp\"}");
    TempWorkspace directory;
    std::filesystem::create_directories(directory.path() / ".vesk" / "config.json");
    // A FIFO must not make the read wait for a writer.
    TempWorkspace fifo;
    std::filesystem::create_directories(fifo.path() / ".vesk");
    ASSERT_EQ(::mkfifo((fifo.path() / ".vesk" / "config.json").c_str(), 0644), 0);

    // The second member is the kind the warning must name; empty means no warning is expected.
    const std::pair<const TempWorkspace*, std::string> cases[] = {
        {&missing, ""}, {&not_utf8, ""}, {&directory, "a folder"}, {&fifo, "a FIFO"}};
    for (const auto& [workspace, kind] : cases) {
        ::testing::internal::CaptureStderr();
        const Settings settings = read_settings(workspace->str());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(settings, Settings{}) << workspace->str();
        if (kind.empty()) {
            EXPECT_EQ(log, "");
            continue;
        }
        const std::string file = workspace->str() + "/.vesk/config.json";
        EXPECT_NE(log.find("WARN  vesk_daemon] Configuration file " + file + " ignored: Refused " + file + ": it is " +
                           kind + ", not a regular file\n"),
                  std::string::npos)
            << log;
    }
}

TEST(ConfigTest, EveryReadSeesTheCurrentFile) {
    TempWorkspace workspace;
    workspace.write(".vesk/config.json", "{\"max_nodes\": 10}");
    EXPECT_EQ(read_max_nodes(workspace.str()), 10);
    workspace.write(".vesk/config.json", "{\"max_nodes\": 20}");
    EXPECT_EQ(read_max_nodes(workspace.str()), 20);
    std::filesystem::remove(workspace.path() / ".vesk" / "config.json");
    // After the file is removed, the default returns, so no earlier value is kept between reads.
    EXPECT_EQ(read_max_nodes(workspace.str()), 200000);
}

TEST(ConfigTest, EmptyRootMeansTheCurrentDirectory) {
    TempWorkspace workspace;
    workspace.write(".vesk/config.json", "{\"additional_paths\": [\"here\"]}");
    const auto previous = std::filesystem::current_path();
    // The working directory is process-wide, so it is restored before the checks run.
    std::filesystem::current_path(workspace.path());
    const auto paths = read_additional_paths("");
    std::filesystem::current_path(previous);
    EXPECT_EQ(paths, std::vector<std::string>{"here"});
}

TEST(ConfigTest, RelativeRootIsJoinedUnchanged) {
    TempWorkspace workspace;
    workspace.write("tree/.vesk/config.json", "{\"exclude\": [\"gen\"]}");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(workspace.path());
    // Both spellings must reach the same file, so a trailing slash on a relative root changes
    // nothing.
    const auto with_slash = read_exclude("tree/");
    const auto without_slash = read_exclude("tree");
    std::filesystem::current_path(previous);
    EXPECT_EQ(with_slash, std::vector<std::string>{"gen"});
    EXPECT_EQ(without_slash, std::vector<std::string>{"gen"});
}

}  // namespace
}  // namespace vesk
