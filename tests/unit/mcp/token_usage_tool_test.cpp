/*
 * Tests get_token_usage, which reports the stored counters as a JSON object. set_counters writes
 * the three metadata values directly with SQL. usage() calls the handler, checks that its
 * timestamp lies between two clock readings taken around the call, then removes it so the rest can
 * be compared as a fixed string. The tests cover the derived fields, that producing the report
 * leaves the counters unchanged, and that a store failure is logged and shown as zeros.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "mcp/handlers/token_usage_tool.hpp"
#include "tool_fixture.hpp"

namespace vesk {
namespace {

std::uint64_t now_seconds() {
    // Whole seconds since the epoch from the system clock; the bounds checks in usage() hold only
    // if the report uses the same scale.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class TokenUsageToolTest : public testing::ToolTest {
protected:
    void set_counters(std::string_view sent, std::string_view saved, std::string_view queries) {
        // The values go inside SQL quotes as raw text, so a test can store strings such as "-1".
        exec("UPDATE metadata SET value = '" + std::string(sent) + "' WHERE key = 'tokens_sent';"
             "UPDATE metadata SET value = '" + std::string(saved) + "' WHERE key = 'tokens_saved';"
             "UPDATE metadata SET value = '" + std::string(queries) + "' WHERE key = 'queries_count';");
    }

    // The report without its timestamp, which is checked against the clock.
    std::string usage() {
        // The timestamp is in whole seconds, so it may equal either bound.
        const std::uint64_t before = now_seconds();
        auto result = handle_get_token_usage(*state);
        const std::uint64_t after = now_seconds();
        EXPECT_TRUE(result) << result.error().message();
        if (!result) return "<error>";
        // A copy, so erasing the timestamp leaves result untouched.
        Json report = *result;
        EXPECT_TRUE(report["timestamp"].is_number_unsigned());
        const auto stamp = report["timestamp"].get<std::uint64_t>();
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        report.erase("timestamp");
        return dump_json(report);
    }
};

TEST_F(TokenUsageToolTest, ReportsTheCounters) {
    struct Case {
        const char* sent;
        const char* saved;
        const char* queries;
        std::string expected;
    };
    // Average is sent divided by queries, and 0 when there are no queries. Efficiency is saved
    // divided by sent plus saved, rounded down: 300 and 100 give 100/400 = 25%, 2 and 1 give 1/3 =
    // 33%, and 0 and 5 give 100%.
    const Case cases[] = {
        {"0", "0", "0",
         "{\"average_tokens_per_query\":0,\"efficiency\":\"0%\",\"queries_count\":0,"
         "\"total_tokens_consumed\":0,\"total_tokens_saved\":0}"},
        {"300", "100", "4",
         "{\"average_tokens_per_query\":75,\"efficiency\":\"25%\",\"queries_count\":4,"
         "\"total_tokens_consumed\":300,\"total_tokens_saved\":100}"},
        {"2", "1", "1",
         "{\"average_tokens_per_query\":2,\"efficiency\":\"33%\",\"queries_count\":1,"
         "\"total_tokens_consumed\":2,\"total_tokens_saved\":1}"},
        {"0", "5", "1",
         "{\"average_tokens_per_query\":0,\"efficiency\":\"100%\",\"queries_count\":1,"
         "\"total_tokens_consumed\":0,\"total_tokens_saved\":5}"},
        {"70", "0", "0",
         "{\"average_tokens_per_query\":0,\"efficiency\":\"0%\",\"queries_count\":0,"
         "\"total_tokens_consumed\":70,\"total_tokens_saved\":0}"},
        // A negative stored counter is shown as its unsigned 64-bit value.
        {"-1", "0", "1",
         "{\"average_tokens_per_query\":18446744073709551615,\"efficiency\":\"0%\",\"queries_count\":1,"
         "\"total_tokens_consumed\":18446744073709551615,\"total_tokens_saved\":0}"},
    };
    for (const Case& c : cases) {
        set_counters(c.sent, c.saved, c.queries);
        EXPECT_EQ(usage(), c.expected) << c.sent << " " << c.saved << " " << c.queries;
    }
}

TEST_F(TokenUsageToolTest, TheReportDoesNotCountItself) {
    set_counters("300", "100", "4");
    const std::string first = usage();
    // A second report matches the first, so the report does not add to the counters it reads.
    EXPECT_EQ(usage(), first);
    EXPECT_EQ(token_stats(), (TokenStats{300, 100, 4}));
}

TEST_F(TokenUsageToolTest, UnreadableCountersAreLoggedAndShownAsZero) {
    set_counters("300", "100", "4");
    // Throwing inside with_connection leaves the connection mutex poisoned, so the handler's next
    // read of the counters fails.
    EXPECT_THROW(db().with_connection([](sqlite3*) -> Status { throw std::runtime_error("fault"); }),
                 std::runtime_error);
    ::testing::internal::CaptureStderr();
    const std::string report = usage();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The counters really hold 300, 100 and 4, yet every field shows zero.
    EXPECT_EQ(report,
              "{\"average_tokens_per_query\":0,\"efficiency\":\"0%\",\"queries_count\":0,"
              "\"total_tokens_consumed\":0,\"total_tokens_saved\":0}");
    EXPECT_THAT(log, ::testing::HasSubstr(
                         "WARN  vesk_daemon::mcp] get_token_stats failed in get_token_usage: DB mutex poisoned: "));
}

}  // namespace
}  // namespace vesk
