#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/open_folder.hpp"
#include "session/memory_file_writer.hpp"
#include "session/session_memory.hpp"
#include "support/case_names.hpp"
#include "support/session_calls.hpp"
#include "support/temp_workspace.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using vesk::testing::TempWorkspace;

using vesk::testing::kMemoryFile;
using vesk::testing::make_call;

// A session whose calls are all alike, as a daemon repeating one request writes them, and the
// session that two of the writers add to.
SessionMemory initial_memory() {
    return SessionMemory{{Session{"0", 1, {make_call("x", 1), make_call("x", 1), make_call("x", 1)}},
                          Session{"s", 2, {make_call("s", 2)}}}};
}

// Four writers that went without the lock on one memory file, each adding one call: A and C to
// the session "s" the file holds, B and D to a session "t" it does not. They take their steps in
// the order a test gives, as processes scheduled that way would. A writer starts, stamping its
// call, at its first step, so a later starter never stamps an earlier time.
class WriterRace {
public:
    WriterRace() {
        workspace_.write(kMemoryFile, format_session_memory(initial_memory()).value());
        folder_.emplace(open_vesk_folder(workspace_.str(), false).value());
    }

    // One step of writer `name`; afterwards the memory path holds whole session memory, or
    // nothing when the test took the file away.
    void step(char name) {
        Writer& writer = writer_of(name);
        ASSERT_FALSE(writer.done) << name << " has already finished";
        if (!writer.writer) {
            writer.timestamp = next_timestamp_++;
            writer.writer.emplace(*folder_, session_of(name), call_of(name));
        }
        auto done = writer.writer->step();
        ASSERT_TRUE(done) << name << ": " << done.error().message();
        writer.done = *done;
        if (!fs::exists(workspace_.path() / kMemoryFile)) return;
        auto memory = read_session_memory(workspace_.read(kMemoryFile));
        ASSERT_TRUE(memory) << "after a step of " << name << ": " << memory.error().message();
    }

    bool done(char name) { return writer_of(name).done; }

    // One step of writer `name`, already started, its result unchecked.
    Result<bool> step_result(char name) { return writer_of(name).writer->step(); }

    // Runs every writer to its end, A first.
    void finish() {
        for (char name = 'A'; name <= 'D'; ++name) {
            for (int steps = 0; !done(name); ++steps) {
                ASSERT_LT(steps, 64) << name << " never finishes";
                ASSERT_NO_FATAL_FAILURE(step(name));
            }
        }
    }

    // What every interleaving must end with: the file's calls and every writer's, each once, in
    // timestamp order.
    SessionMemory expected() {
        SessionMemory memory = initial_memory();
        for (char name : {'A', 'C'}) memory.sessions[1].calls.push_back(call_of(name));
        memory.sessions.push_back(Session{"t", 0, {call_of('B'), call_of('D')}});
        for (Session& session : memory.sessions) {
            std::stable_sort(session.calls.begin(), session.calls.end(),
                             [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
        }
        memory.sessions[2].timestamp = memory.sessions[2].calls.front().timestamp;
        return memory;
    }

    SessionMemory read_back() const { return testing::read_memory_file(workspace_); }
    std::vector<std::string> vesk_entries() const { return testing::vesk_entries(workspace_); }

    // Someone other than the writers puts `text` at the memory path, or takes the file away.
    void plant(const std::string& text) const {
        fs::rename(workspace_.write(".vesk/planted", text), workspace_.path() / kMemoryFile);
    }
    void remove_memory() const { fs::remove(workspace_.path() / kMemoryFile); }

    const TempWorkspace& workspace() const { return workspace_; }

private:
    struct Writer {
        std::optional<MemoryFileWriter> writer;
        std::uint64_t timestamp = 0;
        bool done = false;
    };

    Writer& writer_of(char name) { return writers_.at(static_cast<std::size_t>(name - 'A')); }
    SessionCall call_of(char name) { return make_call(std::string(1, name), writer_of(name).timestamp); }
    static std::string session_of(char name) { return name == 'A' || name == 'C' ? "s" : "t"; }

    TempWorkspace workspace_;
    std::optional<OpenFolder> folder_;
    std::array<Writer, 4> writers_;
    std::uint64_t next_timestamp_ = 100;
};

// The steps each writer takes, one letter a step, before all are run to their end.
struct InterleavingCase {
    const char* name;
    const char* steps;
};

class MemoryFileWriterInterleavingTest : public ::testing::TestWithParam<InterleavingCase> {};

TEST_P(MemoryFileWriterInterleavingTest, EveryWritersCallEndsInTheFile) {
    WriterRace race;
    for (const char* step = GetParam().steps; *step != '\0'; ++step) ASSERT_NO_FATAL_FAILURE(race.step(*step));
    ASSERT_NO_FATAL_FAILURE(race.finish());
    EXPECT_EQ(race.read_back(), race.expected());
    EXPECT_EQ(race.vesk_entries(), std::vector<std::string>{"session-memory.json"});
}

// A writer's steps: load (read the file, write the new text), place (exchange it in), and after
// a placing that took out another writer's file, merge (read that file, write the merge).
INSTANTIATE_TEST_SUITE_P(
    Steps, MemoryFileWriterInterleavingTest,
    ::testing::Values(
        InterleavingCase{"OneAfterAnother", "AABBCCDD"},
        // A places over B's file: it merges B's calls and places the merge over its own file.
        InterleavingCase{"LaterLoaderPlacesFirst", "ABBAAA"},
        // C loads A's file while A still holds B's, places over it and removes it as its own
        // read; A's merge then takes out C's file and merges again.
        InterleavingCase{"AnotherPlacesOverTheFirstFileBeforeItsMergeLands", "ABBACCAAAA"},
        InterleavingCase{"AllLoadTheSameFile", "ABCDABCD"},
        // B and A each merge what the other's placing took out, while C's file is held by B.
        InterleavingCase{"MergesRaceEachOther", "ABCCBABABA"},
        InterleavingCase{"TwoOthersPlaceOneAfterTheOtherBeforeTheMergeLands", "ABBADDACCA"}),
    testing::NamedCase());

// The same over interleavings drawn at random from a fixed seed, each step going to a writer
// that has not finished.
TEST(MemoryFileWriterTest, SeededInterleavingsLoseNoCall) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE(seed);
        WriterRace race;
        std::mt19937 random(seed);
        std::string steps;
        for (;;) {
            std::string running;
            for (char name = 'A'; name <= 'D'; ++name) {
                if (!race.done(name)) running += name;
            }
            if (running.empty()) break;
            ASSERT_LT(steps.size(), 256u);
            steps += running[random() % running.size()];
            ASSERT_NO_FATAL_FAILURE(race.step(steps.back())) << steps;
        }
        EXPECT_EQ(race.read_back(), race.expected()) << steps;
        EXPECT_EQ(race.vesk_entries(), std::vector<std::string>{"session-memory.json"}) << steps;
    }
}

// Three daemons without the lock on one memory file, each recording its calls one after another
// ("a0", "a1", ... in the session "a"), one step at a time in the order a test draws. Every call
// counts as answered, whether its writer finished or gave up, as the tools answer either way.
class DaemonRace {
public:
    static constexpr char kDaemons[] = {'a', 'b', 'c'};

    DaemonRace() { folder_.emplace(open_vesk_folder(workspace_.str(), true).value()); }

    // One step of daemon `name`'s current call, starting its next call when it has none.
    void step(char name) {
        Daemon& daemon = daemon_of(name);
        if (!daemon.writer) {
            const std::string query = fmt::format("{}{}", name, daemon.answered.size());
            daemon.writer.emplace(*folder_, std::string(1, name), make_call(query, next_timestamp_++));
            daemon.answered.push_back(query);
        }
        auto done = daemon.writer->step();
        if (!done) {
            ASSERT_EQ(done.error().message(), "Session memory changed 16 times while the call was recorded");
            ++give_ups_;
        }
        if (!done || *done) daemon.writer.reset();
    }

    bool busy(char name) { return daemon_of(name).writer.has_value(); }

    // Runs the calls under way to their end, a step of each daemon in turn, then records one call
    // more as a later daemon would.
    void finish() {
        for (int steps = 0; busy('a') || busy('b') || busy('c'); ++steps) {
            ASSERT_LT(steps, 4096) << "the writers never finish";
            for (char name : kDaemons) {
                if (busy(name)) {
                    ASSERT_NO_FATAL_FAILURE(step(name));
                }
            }
        }
        MemoryFileWriter later(*folder_, "z", make_call("z0", next_timestamp_++));
        for (int steps = 0;; ++steps) {
            ASSERT_LT(steps, 64);
            auto done = later.step();
            ASSERT_TRUE(done) << done.error().message();
            if (*done) break;
        }
    }

    // Each daemon's session with every call it answered, once each, in order, and the later one.
    void expect_every_call_once() const {
        std::map<std::string, std::vector<std::string>> found;
        for (const Session& session : testing::read_memory_file(workspace_).sessions) {
            for (const SessionCall& call : session.calls) found[session.id].push_back(call.query);
        }
        std::map<std::string, std::vector<std::string>> expected{{"z", {"z0"}}};
        for (std::size_t at = 0; at < 3; ++at) {
            if (!daemons_[at].answered.empty()) expected[std::string(1, kDaemons[at])] = daemons_[at].answered;
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(testing::vesk_entries(workspace_), std::vector<std::string>{"session-memory.json"});
    }

    int give_ups() const { return give_ups_; }

private:
    struct Daemon {
        std::optional<MemoryFileWriter> writer;
        std::vector<std::string> answered;
    };

    Daemon& daemon_of(char name) { return daemons_.at(static_cast<std::size_t>(name - 'a')); }

    TempWorkspace workspace_;
    std::optional<OpenFolder> folder_;
    std::array<Daemon, 3> daemons_;
    std::uint64_t next_timestamp_ = 100;
    int give_ups_ = 0;
};

// Interleavings drawn from fixed seeds in which daemon "a" is scheduled seldom, as a stopped and
// resumed process is: the other two keep placing files between its steps, so its writer often
// has to merge at every placing until it gives up. Whatever it held then is taken on by a later
// writer, so no answered call is lost or doubled and no temporary file stays.
TEST(MemoryFileWriterTest, ThreeDaemonsWithOneSeldomScheduledLoseNoCall) {
    int give_ups = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        DaemonRace race;
        std::mt19937 random(seed);
        std::string steps;
        for (int step = 0; step < 400; ++step) {
            const unsigned draw = random() % 16;
            steps += draw == 0 ? 'a' : draw % 2 == 0 ? 'b' : 'c';
            ASSERT_NO_FATAL_FAILURE(race.step(steps.back())) << steps;
        }
        ASSERT_NO_FATAL_FAILURE(race.finish()) << steps;
        race.expect_every_call_once();
        give_ups += race.give_ups();
    }
    // Interleavings in which no writer gives up would prove little.
    EXPECT_GT(give_ups, 0);
}

// A live writer's text, not yet placed, is its own: another writer's load does not take it for a
// leftover, and every call ends in the file.
TEST(MemoryFileWriterTest, LiveWritersTextIsNotTakenForALeftover) {
    WriterRace race;
    ASSERT_NO_FATAL_FAILURE(race.step('A'));
    const auto before = race.vesk_entries();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(race.step('B'));
    ASSERT_NO_FATAL_FAILURE(race.step('B'));
    ASSERT_TRUE(race.done('B'));
    EXPECT_EQ(race.vesk_entries(), before);
    ASSERT_NO_FATAL_FAILURE(race.finish());
    EXPECT_EQ(race.read_back(), race.expected());
    EXPECT_EQ(race.vesk_entries(), std::vector<std::string>{"session-memory.json"});
}

// A file put at the memory path by someone else that does not read as session memory is kept
// aside like an unreadable memory file, and the writer's file stays.
TEST(MemoryFileWriterTest, DisplacedFileThatDoesNotReadIsSetAside) {
    WriterRace race;
    ASSERT_NO_FATAL_FAILURE(race.step('A'));
    race.plant("{\"sessions\": [ broken");
    ASSERT_NO_FATAL_FAILURE(race.step('A'));
    ASSERT_FALSE(race.done('A'));
    ASSERT_NO_FATAL_FAILURE(race.step('A'));
    ASSERT_TRUE(race.done('A'));

    SessionMemory expected = initial_memory();
    expected.sessions[1].calls.push_back(make_call("A", 100));
    EXPECT_EQ(race.read_back(), expected);
    const auto entries = race.vesk_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "session-memory.json");
    EXPECT_TRUE(entries[1].starts_with("session-memory.json.unreadable-")) << entries[1];
    EXPECT_EQ(race.workspace().read(".vesk/" + entries[1]), "{\"sessions\": [ broken");
}

// A memory file removed meanwhile starts the writer again from a fresh load, whether it goes
// before the writer's first placing or before its merge lands; what it had displaced goes with
// the removed memory, and nothing is left behind.
TEST(MemoryFileWriterTest, MemoryRemovedMeanwhileStartsTheWriterAgain) {
    struct Case {
        const char* name;
        const char* steps_before;  // then the memory file is removed, then A runs to its end
    };
    for (const Case& c : {Case{"before the first placing", "A"}, Case{"before the merge lands", "ABBAA"}}) {
        SCOPED_TRACE(c.name);
        WriterRace race;
        for (const char* step = c.steps_before; *step != '\0'; ++step) ASSERT_NO_FATAL_FAILURE(race.step(*step));
        race.remove_memory();
        for (int steps = 0; !race.done('A'); ++steps) {
            ASSERT_LT(steps, 8);
            ASSERT_NO_FATAL_FAILURE(race.step('A'));
        }
        EXPECT_EQ(race.read_back(), (SessionMemory{{Session{"s", 100, {make_call("A", 100)}}}}));
        EXPECT_EQ(race.vesk_entries(), std::vector<std::string>{"session-memory.json"});
    }
}

std::string planted_text(int number) {
    return format_session_memory(SessionMemory{{Session{"p", 1, {make_call(std::to_string(number), 1)}}}}).value();
}

// Files put in place by others at every one of its placings wear the writer out: it gives up
// with an error after a bounded number of placings instead of going on for ever, and leaves the
// file it took out last, whose calls it never merged, where it lies.
TEST(MemoryFileWriterTest, WriterDisplacedAtEveryPlacingGivesUp) {
    WriterRace race;
    ASSERT_NO_FATAL_FAILURE(race.step('A'));
    Result<bool> last = false;
    int placings = 0;
    for (; last && !*last && placings < 64; ++placings) {
        race.plant(planted_text(placings));
        last = race.step_result('A');
        if (last && !*last) last = race.step_result('A');
    }
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().message(), "Session memory changed 16 times while the call was recorded");
    EXPECT_EQ(placings, 17);
    bool kept = false;
    for (const std::string& name : race.vesk_entries()) {
        kept = kept || (name != "session-memory.json" && race.workspace().read(".vesk/" + name) == planted_text(15));
    }
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace vesk
