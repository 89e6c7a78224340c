// The parse bound counts the parsing thread's own CPU time, never time it spends waiting: a thread
// held still in the middle of a parse for longer than the whole bound still gets its tree, and a
// parse that works past the bound gives up soon after.
#include "syntax/syntax_parser.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/thread.hpp"
#include "support/cpu_time.hpp"
#include "support/hostile_documents.hpp"
#include "syntax/language.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

using testing::thread_cpu_time;

timespec to_timespec(std::chrono::nanoseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

SyntaxParser parser_for(std::string_view language_name) {
    const Language* language = find_compression_language(language_name);
    EXPECT_NE(language, nullptr);
    std::optional<SyntaxParser> parser = parser_for_language(*language);
    EXPECT_TRUE(parser.has_value());
    return std::move(*parser);
}

// Some 150 KB of ordinary Go: its parse takes a good many milliseconds of CPU time, and a small
// share of its bound.
std::string large_go_file() {
    std::string text = "package big\n\n";
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        text += "func F" + n + "(a int, b string) (int, error) {\n\tswitch a {\n\tcase " + n +
                ":\n\t\treturn len(b) + " + n + ", nil\n\t}\n\treturn a, nil\n}\n\n";
    }
    return text;
}

// What the signal handler below sees and does; plain atomics and a timespec, safe in a handler.
std::atomic<bool> parsing{false};
std::atomic<bool> paused_while_parsing{false};
timespec pause_length{};

// Holds the thread still, as a stopped or descheduled thread would be.
void hold_thread_still(int) {
    paused_while_parsing = parsing.load();
    timespec left = pause_length;
    while (::nanosleep(&left, &left) != 0) {
    }
}

// Sends SIGUSR1 to the calling thread once it has used `cpu` more of its CPU time: the signal
// lands in the middle of whatever the thread is doing by then, however busy the machine is.
class CpuTimeAlarm {
public:
    explicit CpuTimeAlarm(std::chrono::nanoseconds cpu) {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGUSR1;
        event._sigev_un._tid = ::gettid();
        armed_ = ::timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer_) == 0;
        itimerspec when{};
        when.it_value = to_timespec(cpu);
        armed_ = armed_ && ::timer_settime(timer_, 0, &when, nullptr) == 0;
    }
    ~CpuTimeAlarm() { ::timer_delete(timer_); }
    CpuTimeAlarm(const CpuTimeAlarm&) = delete;
    CpuTimeAlarm& operator=(const CpuTimeAlarm&) = delete;

    bool armed() const { return armed_; }

private:
    timer_t timer_{};
    bool armed_ = false;
};

TEST(ParseBoundTest, ATreeComesEvenWhenTheThreadWasHeldStillLongerThanTheWholeBound) {
    SyntaxParser parser = parser_for("go");
    const std::string text = large_go_file();
    pause_length = to_timespec(parse_cpu_budget(text.size()) + 1s);
    struct sigaction hold {}, previous{};
    hold.sa_handler = hold_thread_still;
    ASSERT_EQ(::sigaction(SIGUSR1, &hold, &previous), 0);

    parsing = true;
    std::optional<SyntaxTree> tree;
    {
        const CpuTimeAlarm alarm(10ms);
        ASSERT_TRUE(alarm.armed());
        tree = parser.parse(text);
    }
    parsing = false;
    ::sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(paused_while_parsing) << "the parse ended before the thread was held still";
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(ts_node_end_byte(tree->root()), text.size());
    EXPECT_FALSE(ts_node_has_error(tree->root()));
}

// The HTML scanner makes deep nesting quadratic: 60,000 elements on one line would take well over
// a minute. The parse gives up once it has used its bound, and the parser's next text starts
// afresh instead of resuming the abandoned one.
TEST(ParseBoundTest, ARunawayParseGivesUpOnceItHasUsedItsBoundAndTheNextStartsAfresh) {
    SyntaxParser parser = parser_for("html");
    const std::string text = testing::nested_html_line(60'000);

    const std::chrono::nanoseconds started = thread_cpu_time();
    EXPECT_FALSE(parser.parse(text).has_value());
    const std::chrono::nanoseconds used = thread_cpu_time() - started;
    EXPECT_GE(used, parse_cpu_budget(text.size()));
    EXPECT_LT(used, parse_cpu_budget(text.size()) + 1s);

    const std::optional<SyntaxTree> next = parser.parse("<p>x</p>\n");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(ts_node_end_byte(next->root()), 9u);
}

// With no thread to be had for watching CPU clocks, elapsed time still cuts a runaway parse off.
// Run in a fresh process, where no parse has started the watching thread yet.
TEST(ParseBoundTest, WithoutAWatchingThreadARunawayParseStillGivesUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const ThreadStartLimit no_threads(0);
            SyntaxParser parser = parser_for("html");
            const bool gave_up = !parser.parse(testing::nested_html_line(60'000)).has_value();
            const bool next_parsed = parser.parse("<p>x</p>\n").has_value();
            std::_Exit(gave_up && next_parsed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "CPU time bounds fall back to elapsed time: Failed to start a thread: ");
}

}  // namespace
}  // namespace vesk
