/*
 * Tests the logging filter and line formatter. Filter::parse turns a spec string into a filter and
 * appends each problem it meets to a warnings list. enabled(level, target) then decides each
 * record, and matches_message applies the optional regex. format_line is pinned byte for byte,
 * with and without colour.
 */
#include <gtest/gtest.h>

#include "base/logger.hpp"
#include "support/case_names.hpp"

namespace vesk::log {
namespace {

// One spec and what it must do. Every shown pair must be enabled, every hidden pair disabled, and
// warnings must equal the parse's list exactly and in order.
struct FilterCase {
    std::string spec;
    std::vector<std::pair<Level, std::string>> shown;
    std::vector<std::pair<Level, std::string>> hidden;
    std::vector<std::string> warnings;
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, DecidesWhichRecordsAreWritten) {
    const auto& c = GetParam();
    std::vector<std::string> warnings;
    const Filter filter = Filter::parse(c.spec, warnings);
    for (const auto& [level, target] : c.shown) EXPECT_TRUE(filter.enabled(level, target)) << target;
    for (const auto& [level, target] : c.hidden) EXPECT_FALSE(filter.enabled(level, target)) << target;
    EXPECT_EQ(warnings, c.warnings);
}

// A bare level is the default for all targets. 'target=level' also covers deeper '::' paths, and a
// bare target or an empty level enables everything for it. With directives but no default, other
// targets log nothing, while an empty spec shows Error and drops Warn. A rejected entry warns and
// the others still apply; a word before '=' is always a target.
INSTANTIATE_TEST_SUITE_P(
    Specs, FilterTest,
    ::testing::Values(
        FilterCase{"off", {}, {{Level::Error, "vesk_daemon"}}, {}},
        FilterCase{"error", {{Level::Error, "vesk_daemon::mcp"}}, {{Level::Warn, "vesk_daemon"}}, {}},
        FilterCase{"INFO", {{Level::Info, "vesk_daemon"}}, {{Level::Debug, "vesk_daemon"}}, {}},
        FilterCase{"vesk_daemon::mcp=debug",
                   {{Level::Debug, "vesk_daemon::mcp"}},
                   {{Level::Trace, "vesk_daemon::mcp"}, {Level::Error, "vesk_daemon"}, {Level::Error, "other"}},
                   {}},
        FilterCase{"warn,vesk_daemon::indexer=debug",
                   {{Level::Debug, "vesk_daemon::indexer::walker"}, {Level::Warn, "vesk_daemon"}},
                   {{Level::Info, "vesk_daemon::mcp"}},
                   {}},
        FilterCase{"vesk_daemon", {{Level::Trace, "vesk_daemon::mcp"}}, {{Level::Error, "other"}}, {}},
        FilterCase{"vesk_daemon=", {{Level::Trace, "vesk_daemon"}}, {}, {}},
        FilterCase{" info , vesk_daemon=off ", {{Level::Info, "other"}}, {{Level::Error, "vesk_daemon::mcp"}}, {}},
        FilterCase{"info,info=debug", {{Level::Debug, "info"}}, {{Level::Debug, "vesk_daemon"}}, {}},
        FilterCase{"", {{Level::Error, "vesk_daemon"}}, {{Level::Warn, "vesk_daemon"}}, {}},
        FilterCase{"vesk_daemon=loud",
                   {{Level::Error, "vesk_daemon"}},
                   {{Level::Warn, "vesk_daemon"}},
                   {"invalid logging spec 'loud'"}},
        FilterCase{"a=b=c,debug", {{Level::Debug, "x"}}, {}, {"invalid logging spec 'a=b=c'"}},
        FilterCase{"info/a/b",
                   {{Level::Error, "vesk_daemon"}},
                   {{Level::Info, "vesk_daemon"}},
                   {"invalid logging spec 'info/a/b' (too many '/'s)"}}),
    testing::NumberedCase<&FilterCase::spec>());

// The regex after '/' is searched anywhere in the message, not matched against the whole of it.
TEST(FilterTest, RegexSelectsMessages) {
    std::vector<std::string> warnings;
    const Filter filter = Filter::parse("info/Graph.*ready", warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(filter.matches_message("the GraphDB is ready now"));
    EXPECT_FALSE(filter.matches_message("SearchEngine initialized"));
}

// A bad regex is dropped with one prefixed warning, so every message passes while the level still
// applies.
TEST(FilterTest, BadRegexIsReportedAndIgnored) {
    std::vector<std::string> warnings;
    const Filter filter = Filter::parse("debug/(", warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("invalid regex filter - ")) << warnings[0];
    EXPECT_TRUE(filter.enabled(Level::Debug, "vesk_daemon"));
    EXPECT_TRUE(filter.matches_message("anything"));
}

// The level is padded to five characters, and each further message line is indented four spaces.
// The record always ends with a newline.
TEST(FormatLineTest, WritesTheFixedLayout) {
    EXPECT_EQ(format_line(Level::Info, "vesk_daemon", "vesK daemon starting", 1709802301, false),
              "[2024-03-07T09:05:01Z INFO  vesk_daemon] vesK daemon starting\n");
    EXPECT_EQ(format_line(Level::Error, "vesk_daemon::mcp", "one\ntwo", 0, false),
              "[1970-01-01T00:00:00Z ERROR vesk_daemon::mcp] one\n    two\n");
}

// Colour wraps only the brackets and the level, each code followed by a reset.
TEST(FormatLineTest, ColoursOnlyBracketsAndLevel) {
    EXPECT_EQ(format_line(Level::Warn, "t", "m", 0, true),
              "\x1b[90m[\x1b[0m1970-01-01T00:00:00Z \x1b[33mWARN \x1b[0m t\x1b[90m]\x1b[0m m\n");
}

}  // namespace
}  // namespace vesk::log
