/*
 * Reads a kB-valued field of /proc/<pid>/status and returns it in bytes; a missing file or field
 * gives 0.
 */
#include "support/process_status.hpp"

#include <fstream>

namespace vesk::testing {

std::size_t status_bytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with(field + ":")) continue;
        // stoull skips the blanks and stops at " kB": 1234 kB gives 1263616.
        return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

}  // namespace vesk::testing
