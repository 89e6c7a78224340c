/*
 * Builds a stable test name from a case's index plus the letter and digit runs of its text, each
 * run preceded by one '_'.
 */
#include "support/case_names.hpp"

namespace vesk::testing {

std::string numbered_case_name(std::size_t index, std::string_view text) {
    std::string name = std::to_string(index);
    // Starting in a gap puts an '_' between the index and the first run.
    bool gap = true;
    for (const char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (keep) {
            if (gap) name += '_';
            name += c;
        }
        gap = !keep;
    }
    return name;
}

}  // namespace vesk::testing
