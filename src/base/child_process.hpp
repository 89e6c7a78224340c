#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vesk {

// What a finished child process left behind.
struct ChildOutput {
    std::optional<int> exit_code;  // nullopt when a signal ended the process
    std::string standard_output;
    std::string standard_error;
};

// A started child process whose output is still to be read, so that the caller can do other work
// while the child runs. A child never finished is reaped when its owner goes: its pipes are closed
// first, so a child still writing ends on a broken pipe rather than blocking the wait.
class ChildProcess {
public:
    ChildProcess(std::string program, pid_t pid, UniqueFd standard_output, UniqueFd standard_error)
        : program_(std::move(program)), pid_(pid), out_(std::move(standard_output)), err_(std::move(standard_error)) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Drains both output pipes together, so a child that fills one while the other is being read
    // cannot stall, then waits for the child to end. Fails when reading or waiting fails; a
    // non-zero exit code is no failure. Call at most once.
    Result<ChildOutput> finish();

private:
    std::string program_;
    pid_t pid_ = -1;  // -1 once reaped
    UniqueFd out_;
    UniqueFd err_;
};

// The environment of a child: "NAME=value" entries, or nullopt for this process's own.
using ChildEnvironment = std::optional<std::vector<std::string>>;

// Starts `program` (looked up on PATH) with `arguments` as its argument vector, never through a
// shell, in `working_directory`, with standard input from /dev/null and both outputs on pipes.
// Fails when the pipes cannot be made or the program cannot be started (a missing program or
// working directory included).
Result<ChildProcess> start_child_process(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::string& working_directory,
                                         const ChildEnvironment& environment = std::nullopt);

// start_child_process followed by finish.
Result<ChildOutput> run_child_process(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::string& working_directory,
                                      const ChildEnvironment& environment = std::nullopt);

// This process's environment as "NAME=value" entries, in its own order.
std::vector<std::string> own_environment();

}  // namespace vesk
