#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session/memory_insertion.hpp"
#include "session/session_memory.hpp"

namespace vesk {
namespace {

std::string formatted(const SessionMemory& memory) {
    auto text = format_session_memory(memory);
    EXPECT_TRUE(text) << text.error().message();
    return text.value_or("");
}

// Every byte nlohmann escapes in some way, the ones it writes as they are next to them, and
// characters of two, three and four bytes.
std::string awkward_text() {
    std::string text;
    for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
    text += "\"\\/\x7f ~é€😀";
    return text;
}

// Texts longer than a word of eight bytes with the byte that needs a look at each place.
std::vector<std::string> long_texts() {
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < 20; at += 3) {
        for (const std::string special : {"\"", "\\", "\x01", "\x7f", "é", "😀"}) {
            std::string text = "abcdefghijklmnopqrstuvwxyz";
            texts.push_back(text.insert(at, special));
        }
    }
    return texts;
}

SessionMemory sample_memory() {
    const SessionCall plain{"first task", std::nullopt, {}, {}, 0, false, 100};
    const SessionCall full{awkward_text(), "done", long_texts(), {"src/a.go", "b.md"}, 18446744073709551615ull,
                           true, 18446744073709551615ull};
    return SessionMemory{{Session{"10", 100, {plain}}, Session{"20", 200, {full, plain}}, Session{"10", 300, {plain}},
                          Session{awkward_text(), 400, {plain}}}};
}

// The call put in place must give, byte for byte, what reading, adding and writing gives: for
// the first session of an id (the later one with the same id stays as it was), for an id with
// escapes, and for a new session.
TEST(InsertCallTextTest, GivesWhatAFullRewriteGives) {
    const SessionCall call{awkward_text(), std::nullopt, {"parse", "ParseInput"}, {"src/x.rs"}, 42, false, 500};
    for (const std::string& id : {std::string("10"), std::string("20"), awkward_text(), std::string("30")}) {
        SessionMemory memory = sample_memory();
        const std::string text = formatted(memory);
        auto session = std::find_if(memory.sessions.begin(), memory.sessions.end(),
                                    [&](const Session& s) { return s.id == id; });
        if (session == memory.sessions.end()) {
            memory.sessions.push_back(Session{id, call.timestamp, {call}});
        } else {
            session->calls.push_back(call);
        }
        EXPECT_EQ(insert_call_text(text, id, call), formatted(memory)) << id;
    }
}

// Anything but the daemon's own layout, and the two shapes it does not extend in place, is left
// to the long way.
TEST(InsertCallTextTest, OtherTextsTakeTheLongWay) {
    const SessionCall call{"q", std::nullopt, {}, {}, 1, false, 500};
    const std::string own = formatted(SessionMemory{{Session{"10", 100, {call}}}});
    auto edited = [&](std::string from, std::string to) {
        std::string text = own;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"no session", formatted(SessionMemory{})},
        {"session without calls", formatted(SessionMemory{{Session{"10", 100, {}}}})},
        {"line feed at the end", own + "\n"},
        {"compact", R"({"sessions":[{"id":"10","timestamp":100,"calls":[{"query":"q","outcome":null,"symbols":[],"files":[],"tokens":1,"stale":false,"timestamp":500}]}]})"},
        {"request for query", edited("\"query\"", "\"request\"")},
        {"escaped solidus", edited("\"q\"", "\"\\/\"")},
        {"escape of a plain letter", edited("\"q\"", "\"\\u0071\"")},
        {"capital hex digits", edited("\"q\"", "\"\\u001F\"")},
        {"long escape of a tab", edited("\"q\"", "\"\\u0009\"")},
        {"raw control character", edited("\"q\"", "\"\t\"")},
        {"broken UTF-8", edited("\"q\"", "\"\xC3\"")},
        {"broken UTF-8 past eight bytes", edited("\"q\"", "\"abcdefghijk\xC3\"")},
        {"raw control character past eight bytes", edited("\"q\"", "\"abcdefghijk\x1f\"")},
        {"leading zero", edited("\"tokens\": 1", "\"tokens\": 01")},
        {"signed", edited("\"tokens\": 1", "\"tokens\": -1")},
        {"fraction", edited("\"tokens\": 1", "\"tokens\": 1.0")},
        {"past 64 bits", edited("\"tokens\": 1", "\"tokens\": 18446744073709551616")},
        {"keys reordered", edited("\"tokens\": 1,\n          \"stale\": false", "\"stale\": false,\n          \"tokens\": 1")},
        {"unknown key", edited("\"stale\"", "\"extra\": 1,\n          \"stale\"")},
        {"cut short", own.substr(0, own.size() - 1)},
        {"empty", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(insert_call_text(c.text, "10", call), std::nullopt) << c.name;
}

}  // namespace
}  // namespace vesk
