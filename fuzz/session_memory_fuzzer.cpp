// Reads the input as a memory file and as a history line. What reads must write back to a text
// that reads as the same memory; a call put in place into a text must give what reading, adding
// and writing that text gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_tree.hpp"
#include "session/memory_insertion.hpp"
#include "session/session_memory.hpp"

namespace {

// The memory `memory` becomes once the call is added to the session `session_id`.
vesk::SessionMemory with_call(vesk::SessionMemory memory, const std::string& session_id, const vesk::SessionCall& call) {
    for (vesk::Session& session : memory.sessions) {
        if (session.id == session_id) {
            session.calls.push_back(call);
            return memory;
        }
    }
    memory.sessions.push_back(vesk::Session{session_id, call.timestamp, {call}});
    return memory;
}

void check_insertion(std::string_view text, const vesk::SessionMemory& memory, const std::string& session_id) {
    const vesk::SessionCall call{"task \"x\"", std::nullopt, {"name"}, {"a/b.go"}, 7, false, 99};
    const std::optional<std::string> inserted = vesk::insert_call_text(text, session_id, call);
    if (!inserted) return;
    auto expected = vesk::format_session_memory(with_call(memory, session_id, call));
    if (!expected || *expected != *inserted) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesk::parse_json_tree(text);
    (void)vesk::read_session_call(text);
    auto memory = vesk::read_session_memory(text);
    if (!memory) {
        if (vesk::insert_call_text(text, "1", vesk::SessionCall{})) std::abort();
        return 0;
    }
    auto written = vesk::format_session_memory(*memory);
    if (!written) std::abort();
    auto reread = vesk::read_session_memory(*written);
    if (!reread || *reread != *memory) std::abort();
    std::string first_id = memory->sessions.empty() ? std::string("1") : memory->sessions.front().id;
    for (const std::string& id : {first_id, std::string("1700000000000")}) {
        check_insertion(text, *memory, id);
        check_insertion(*written, *memory, id);
    }
    return 0;
}
