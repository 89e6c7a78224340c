// Reads the input as a memory file and as a history line. What reads must write back to a text
// that reads as the same memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_tree.hpp"
#include "session/session_memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesk::parse_json_tree(text);
    (void)vesk::read_session_call(text);
    auto memory = vesk::read_session_memory(text);
    if (!memory) return 0;
    auto written = vesk::format_session_memory(*memory);
    if (!written) std::abort();
    auto reread = vesk::read_session_memory(*written);
    if (!reread || *reread != *memory) std::abort();
    return 0;
}
