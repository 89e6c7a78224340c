#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace vesk {

// What a finished child process left behind.
struct ChildOutput {
    std::optional<int> exit_code;  // nullopt when a signal ended the process
    std::string standard_output;
    std::string standard_error;
};

// Runs `program` (looked up on PATH) with `arguments` as its argument vector, never through a
// shell, in `working_directory`, with standard input from /dev/null. Both output pipes are drained
// together, so a child that fills one while the other is being read cannot stall. Waits for the
// child to end. Fails when the pipes cannot be made, the program cannot be started (a missing
// program included) or reading or waiting fails; a non-zero exit code is no failure.
Result<ChildOutput> run_child_process(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::string& working_directory);

}  // namespace vesk
