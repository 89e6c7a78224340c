#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/session_memory.hpp"

namespace vesk {

// The memory file's new text with `call` added to the session `session_id` (or to a new session
// at the end), made by putting the call's text, or the new session's, into `text` at its place.
// Works only when `text` is exactly what format_session_memory writes, as every file the daemon
// wrote itself is, and holds at least one session, and the session found has at least one call;
// then the result is the very text that reading, adding and formatting would give. nullopt for
// every other text, which has to take that longer way.
std::optional<std::string> insert_call_text(std::string_view text, std::string_view session_id,
                                            const SessionCall& call);

}  // namespace vesk
