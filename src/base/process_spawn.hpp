#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace vesk {

// The environment of a child: "NAME=value" entries, or nullopt for this process's own.
using ChildEnvironment = std::optional<std::vector<std::string>>;

// What a child is started with: standard input from /dev/null, standard output and standard error
// on the given descriptors.
struct SpawnRequest {
    const std::string& program;  // looked up on this process's PATH unless it holds a '/'
    const std::vector<std::string>& arguments;
    const std::string& working_directory;
    const ChildEnvironment& environment;
    int standard_output;
    int standard_error;
};

// Starts the program with the arguments as its argument vector, never through a shell, in a child
// that leads a process group of its own and is killed when the calling thread ends (so when this
// process ends, however it ends). Returns once the child runs the program; fails with the
// operating system's text for the step that failed (a missing program or working directory).
Result<pid_t> spawn_process(const SpawnRequest& request);

}  // namespace vesk
