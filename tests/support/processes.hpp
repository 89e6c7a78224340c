#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace vesk::testing {

// What /proc says of a process that still exists.
struct ProcessState {
    char state;  // R, S, D, Z, ...
    pid_t parent;
    pid_t group;
};

// nullopt once the process is gone from /proc.
std::optional<ProcessState> read_process_state(pid_t pid);

// True when the process is gone or only a zombie waits for its reaper: it runs no more.
bool process_has_ended(pid_t pid);

// Waits up to `bound` for process_has_ended.
bool wait_until_ended(pid_t pid, std::chrono::milliseconds bound);

// The processes, zombies left out, whose parent is `parent` or whose process group is `group`.
std::vector<pid_t> live_children_of(pid_t parent);
std::vector<pid_t> live_members_of_group(pid_t group);

// Waits up to `bound` for a live child of `parent`; nullopt when none came.
std::optional<pid_t> wait_for_child_of(pid_t parent, std::chrono::milliseconds bound);

}  // namespace vesk::testing
