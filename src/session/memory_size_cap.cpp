#include "session/memory_size_cap.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/logger.hpp"

namespace vesk {

namespace {

// A call stands at the fourth level of the document: eight blanks before each of its lines, and
// a comma and a line feed after it.
constexpr std::size_t kCallIndent = 8;
constexpr std::size_t kCallSeparator = 2;
// What a session around one call adds at most, its id aside: keys, brackets, indentation, a
// timestamp of twenty digits.
constexpr std::size_t kSessionAroundOneCall = 1024;
// A memory that passed its cap is cut to this part of it less, so that the calls after it go in
// place again for a while rather than each one reading and writing the whole memory anew.
constexpr std::size_t kRoomLeft = 8;
// No byte of a text is written longer than this: a control character as \u00XX.
constexpr std::size_t kLongestEscape = 6;

std::size_t call_text_bytes(const SessionCall& call) {
    const std::string text =
        session_call_json(call).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    return text.size() + lines * kCallIndent + kCallSeparator;
}

std::size_t raw_text_bytes(const SessionCall& call) {
    std::size_t bytes = call.query.size() + call.outcome.value_or(std::string()).size();
    for (const std::string& symbol : call.symbols) bytes += symbol.size() + 4;
    for (const std::string& file : call.files) bytes += file.size() + 4;
    return bytes;
}

struct CallPlace {
    std::uint64_t timestamp;
    std::size_t session;
    std::size_t call;
};

// Every call of the memory, oldest first, file order among equal timestamps.
std::vector<CallPlace> calls_oldest_first(const SessionMemory& memory) {
    std::vector<CallPlace> places;
    for (std::size_t s = 0; s < memory.sessions.size(); ++s) {
        const auto& calls = memory.sessions[s].calls;
        for (std::size_t c = 0; c < calls.size(); ++c) places.push_back({calls[c].timestamp, s, c});
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const CallPlace& a, const CallPlace& b) { return a.timestamp < b.timestamp; });
    return places;
}

SessionMemory without_calls(const SessionMemory& memory, const std::vector<std::vector<bool>>& left_out) {
    SessionMemory kept;
    for (std::size_t s = 0; s < memory.sessions.size(); ++s) {
        const Session& session = memory.sessions[s];
        Session copy{session.id, session.timestamp, {}};
        for (std::size_t c = 0; c < session.calls.size(); ++c) {
            if (!left_out[s][c]) copy.calls.push_back(session.calls[c]);
        }
        if (!copy.calls.empty() || session.calls.empty()) kept.sessions.push_back(std::move(copy));
    }
    return kept;
}

Error call_too_large(std::size_t bytes, std::size_t max_bytes) {
    return Error(fmt::format("The call takes {} bytes in the session memory, more than the {} bytes it is read back with",
                             bytes, max_bytes));
}

}  // namespace

Status check_call_fits(std::string_view session_id, const SessionCall& call, std::size_t max_bytes) {
    const std::size_t most = (raw_text_bytes(call) + session_id.size()) * kLongestEscape + kSessionAroundOneCall;
    if (most <= max_bytes) return {};
    auto text = format_session_memory(SessionMemory{{Session{std::string(session_id), call.timestamp, {call}}}});
    if (!text) return fail(text.error());
    if (text->size() > max_bytes) return fail(call_too_large(text->size(), max_bytes));
    return {};
}

Result<std::string> format_session_memory_within(const SessionMemory& memory, std::size_t max_bytes) {
    auto text = format_session_memory(memory);
    if (!text || text->size() <= max_bytes) return text;
    const std::size_t target = max_bytes - max_bytes / kRoomLeft;
    const std::vector<CallPlace> places = calls_oldest_first(memory);
    std::vector<std::vector<bool>> left_out;
    for (const Session& session : memory.sessions) left_out.emplace_back(session.calls.size(), false);
    std::size_t dropped = 0;
    // Leaving out the calls whose text adds up to the excess nearly always fits at once; the
    // loop takes the few bytes of a session that went with them into account.
    while (text->size() > target && dropped + 1 < places.size()) {
        const std::size_t excess = text->size() - target;
        for (std::size_t freed = 0; freed < excess && dropped + 1 < places.size(); ++dropped) {
            const CallPlace& place = places[dropped];
            left_out[place.session][place.call] = true;
            freed += call_text_bytes(memory.sessions[place.session].calls[place.call]);
        }
        text = format_session_memory(without_calls(memory, left_out));
        if (!text) return text;
    }
    if (text->size() > max_bytes) return fail(call_too_large(text->size(), max_bytes));
    log::warn(log::kTargetMcp, "Session memory would pass {} bytes: its {} oldest calls were left out", max_bytes,
              dropped);
    return text;
}

}  // namespace vesk
