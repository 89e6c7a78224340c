#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "session/session_memory.hpp"

namespace vesk {

// Succeeds when a memory holding `call` alone, in the session `session_id`, is written in at
// most `max_bytes`; otherwise fails with "The call takes N bytes in the session memory, more than
// the M bytes it is read back with". A call that passes this can always be kept.
Status check_call_fits(std::string_view session_id, const SessionCall& call, std::size_t max_bytes);

// The memory's text as format_session_memory writes it, kept within `max_bytes` so that it reads
// back whole: when the full text is longer, the oldest calls (by timestamp, file order among
// equal ones) are left out, as few as bring it to seven eighths of `max_bytes` (or to the newest
// call alone), and so are the sessions left without a call; a warning says how many calls went.
// Fails when not even the newest call fits alone.
Result<std::string> format_session_memory_within(const SessionMemory& memory, std::size_t max_bytes);

}  // namespace vesk
