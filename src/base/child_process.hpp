#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/process_spawn.hpp"
#include "base/unique_fd.hpp"

namespace vesk {

// What a finished child process left behind.
struct ChildOutput {
    std::optional<int> exit_code;  // nullopt when a signal ended the process
    std::string standard_output;
    std::string standard_error;
};

// How long a child may run before it and every process it started are ended. A child blocked on a
// file that never delivers (a FIFO in place of a file it reads) uses no CPU time at all, so this
// bound is on the clock, not on the work. A working git lists the changes of a large tree in well
// under a second.
inline constexpr std::chrono::milliseconds kChildTimeLimit = std::chrono::seconds(10);

// How long a child may still run once the input named by end_children_on_hang_up has hung up. A
// host that sent its requests and closed its input at once (a script, a pipe) still gets answers
// that need git, which lists its changes well within this; a blocked child no longer holds the
// daemon for its whole time limit.
inline constexpr std::chrono::milliseconds kChildGraceAfterHangUp = std::chrono::seconds(1);

// A started child process whose output is still to be read, so that the caller can do other work
// while the child runs. The child leads a process group of its own, which holds what it starts.
// It is killed when the thread that started it ends (the operating system's parent-death signal,
// which also covers this process being killed), so a child never outlives its daemon. A child never
// finished is ended and reaped when its owner goes.
class ChildProcess {
public:
    ChildProcess(std::string program, pid_t pid, UniqueFd standard_output, UniqueFd standard_error,
                 UniqueFd exit_watch)
        : program_(std::move(program)),
          pid_(pid),
          out_(std::move(standard_output)),
          err_(std::move(standard_error)),
          exit_watch_(std::move(exit_watch)) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Drains both output pipes together, so a child that fills one while the other is being read
    // cannot stall, then waits for the child to end. When `time_limit` has passed first, or
    // kChildGraceAfterHangUp after the descriptor named by end_children_on_hang_up has hung up, the
    // child's process group is killed and the call fails. Fails too when reading or waiting fails; a non-zero exit code is
    // no failure. Call at most once.
    Result<ChildOutput> finish(std::chrono::milliseconds time_limit = kChildTimeLimit);

private:
    void end_group();

    std::string program_;
    pid_t pid_ = -1;  // -1 once reaped
    UniqueFd out_;
    UniqueFd err_;
    UniqueFd exit_watch_;  // readable once the child has ended; none when the system gives none
};

// Starts `program` (looked up on PATH) with `arguments` as its argument vector, never through a
// shell, in `working_directory`, with standard input from /dev/null and both outputs on pipes.
// Fails when the pipes cannot be made or the program cannot be started (a missing program or
// working directory included). REQUIRES: the calling thread outlives the child (see ChildProcess).
Result<ChildProcess> start_child_process(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::string& working_directory,
                                         const ChildEnvironment& environment = std::nullopt);

// start_child_process followed by finish.
Result<ChildOutput> run_child_process(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::string& working_directory,
                                      const ChildEnvironment& environment = std::nullopt,
                                      std::chrono::milliseconds time_limit = kChildTimeLimit);

// From now on, a child still running kChildGraceAfterHangUp after `descriptor` hangs up (its writer
// closed it) is ended as at its time limit. The daemon names its standard input: a host that closes it is going away, and
// a child that an answer waits for must not keep the daemon from ending. Nothing is read from it.
void end_children_on_hang_up(int descriptor);

// This process's environment as "NAME=value" entries, in its own order.
std::vector<std::string> own_environment();

}  // namespace vesk
