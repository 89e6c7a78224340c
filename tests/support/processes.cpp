/*
 * Answers questions about processes from /proc: read_process_state parses one stat line, the live_
 * functions scan every numeric /proc entry through a filter, and the wait_ functions poll those
 * checks every 10 ms until a steady-clock deadline.
 */
#include "support/processes.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vesk::testing {

namespace {

// The fields of /proc/<pid>/stat after the command name, which may itself hold blanks and ')'.
std::optional<ProcessState> parse_stat(const std::string& text) {
    // The command name may hold ')' itself, so the last one ends it: for "7 (a) b) S 1 7" the
    // fields start at " S 1 7".
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    ProcessState state{};
    if (!(fields >> state.state >> state.parent >> state.group)) return std::nullopt;
    return state;
}

template <class Keep>
std::vector<pid_t> live_processes(Keep keep) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries are processes; others such as "self" are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        const std::optional<ProcessState> state = read_process_state(pid);
        // A process that exits between the listing and the read yields nullopt and is dropped.
        if (state && state->state != 'Z' && keep(*state)) found.push_back(pid);
    }
    return found;
}

}  // namespace

std::optional<ProcessState> read_process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return std::nullopt;
    return parse_stat(text);
}

bool process_has_ended(pid_t pid) {
    const std::optional<ProcessState> state = read_process_state(pid);
    // A stat file that cannot be read counts as ended too.
    return !state || state->state == 'Z' || state->state == 'X';
}

bool wait_until_ended(pid_t pid, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!process_has_ended(pid)) {
        // The deadline is checked only after a failed poll, so an already ended process returns
        // true even with a zero bound.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<pid_t> live_children_of(pid_t parent) {
    return live_processes([parent](const ProcessState& state) { return state.parent == parent; });
}

std::vector<pid_t> live_members_of_group(pid_t group) {
    return live_processes([group](const ProcessState& state) { return state.group == group; });
}

std::optional<pid_t> wait_for_child_of(pid_t parent, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() <= until) {
        // With several children, the first in /proc listing order is returned.
        if (const std::vector<pid_t> children = live_children_of(parent); !children.empty()) return children.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

}  // namespace vesk::testing
