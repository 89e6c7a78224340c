/*
 * Starts a child process on two output pipes and collects its output, exit code or failure.
 * start_child_process opens the pipes, spawns the child, closes the parent's write ends and opens
 * a descriptor for the child's end. ChildProcess::finish then polls both pipes, the exit
 * descriptor and the hang-up watch together until all end or a deadline passes, kills the child's
 * group unless draining ended normally, and only then reaps it. The hang-up watch is one
 * process-wide descriptor set by end_children_on_hang_up and read at the start of each drain.
 */
#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>

extern char** environ;

namespace vesk {

namespace {

// Stays -1 until end_children_on_hang_up names a descriptor; poll ignores an entry with a negative
// descriptor, so the slot then watches nothing.
std::atomic<int> hang_up_watch{-1};

struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};

Result<PipeEnds> open_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return PipeEnds{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Result<std::optional<int>> wait_for_exit(pid_t pid) {
    int status = 0;
    // Retried after EINTR so that a signal arriving during the wait does not turn into a failure.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    // A child ended by a signal gives an empty optional, not an error.
    if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
    return std::optional<int>();
}

enum class DrainEnd { Drained, TimedOut, HungUp };

int poll_timeout(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Rounded up so that a deadline still a fraction of a millisecond away does not poll with 0:
    // 2.3 ms left gives 3. Capped at INT_MAX because poll takes an int.
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
}

// Reads both pipes until each reports its end and the child has ended (when `exit_watch` can tell),
// unless the deadline passes first, or the grace that follows a hang-up of the watch.
Result<DrainEnd> drain_pipes(const UniqueFd& out, const UniqueFd& err, const UniqueFd& exit_watch,
                             std::chrono::steady_clock::time_point deadline, ChildOutput& output) {
    bool hung_up = false;
    std::array<pollfd, 4> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0},
                              pollfd{exit_watch.get(), POLLIN, 0}, pollfd{hang_up_watch.load(), POLLRDHUP, 0}};
    std::array<std::string*, 2> sinks{&output.standard_output, &output.standard_error};
    char buffer[65536];
    // Without an exit descriptor, fds[2] starts at -1, so only the two pipes keep the loop going.
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        const int timeout = poll_timeout(deadline);
        // The deadline may have been shortened by a hang-up; that case is reported apart from the
        // plain time limit.
        if (timeout <= 0) return hung_up ? DrainEnd::HungUp : DrainEnd::TimedOut;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // The watch is dropped once it fires, and the deadline only moves earlier: with 8 s left,
        // a hang-up leaves 1 s.
        if ((fds[3].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
            hung_up = true;
            fds[3].fd = -1;
            deadline = std::min(deadline, std::chrono::steady_clock::now() + kChildGraceAfterHangUp);
        }
        // A descriptor that is not open is dropped without shortening the deadline.
        if ((fds[3].revents & POLLNVAL) != 0) fds[3].fd = -1;
        // The exit descriptor is never read; any event on it means the child has ended, and it
        // stops counting.
        if (fds[2].revents != 0) fds[2].fd = -1;
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            // One read per ready pipe per round, so a busy pipe cannot starve the other.
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                fds[i].fd = -1;
            } else if (errno != EINTR && errno != EAGAIN) {
                return fail(os_error_text(errno));
            }
        }
    }
    return DrainEnd::Drained;
}

std::string limit_text(std::chrono::milliseconds limit) {
    // With {:g}, 10000 ms is written as "10 s" and 1500 ms as "1.5 s".
    return fmt::format("{:g} s", std::chrono::duration<double>(limit).count());
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : program_(std::move(other.program_)),
      pid_(other.pid_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      exit_watch_(std::move(other.exit_watch_)) {
    // The moved-from object must not kill or reap the child it no longer owns.
    other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
    if (pid_ < 0) return;
    end_group();
    out_.close();
    err_.close();
    // The kill comes first, so this wait cannot block on a child still running; a failed wait is
    // dropped because a destructor has no way to report it.
    static_cast<void>(wait_for_exit(pid_));
}

// The child is not reaped yet, so its id still names its group and no other.
void ChildProcess::end_group() { ::kill(-pid_, SIGKILL); }

Result<ChildOutput> ChildProcess::finish(std::chrono::milliseconds time_limit) {
    ChildOutput output;
    const auto drained = drain_pipes(out_, err_, exit_watch_, std::chrono::steady_clock::now() + time_limit, output);
    // Drained is the only end where the child is known to have closed its pipes and ended; on
    // every other end its group is killed before the wait.
    if (!drained || *drained != DrainEnd::Drained) end_group();
    out_.close();
    err_.close();
    auto exit_code = wait_for_exit(pid_);
    // Cleared even when the wait failed, so the destructor never kills or waits on this id a
    // second time.
    pid_ = -1;
    exit_watch_.close();
    // A read failure is reported first, then the time limit, the hang-up and last a failed wait;
    // the exit code counts only when all of these passed.
    if (!drained) return fail("Failed to read the output of {}: {}", program_, drained.error().message());
    if (*drained == DrainEnd::TimedOut) return fail("{} did not end within {}", program_, limit_text(time_limit));
    if (*drained == DrainEnd::HungUp) return fail("{} was ended: the input closed", program_);
    if (!exit_code) return fail("Failed to wait for {}: {}", program_, exit_code.error().message());
    output.exit_code = *exit_code;
    return output;
}

Result<ChildProcess> start_child_process(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::string& working_directory, const ChildEnvironment& environment) {
    auto out = open_pipe();
    if (!out) return fail("Failed to start {}: {}", program, out.error().message());
    auto err = open_pipe();
    if (!err) return fail("Failed to start {}: {}", program, err.error().message());
    const SpawnRequest request{program, arguments, working_directory, environment, out->write.get(), err->write.get()};
    auto pid = spawn_process(request);
    if (!pid) return fail("Failed to start {}: {}", program, pid.error().message());
    // The parent's copies of the write ends must go, or the reads never see end of file while the
    // child itself has already closed its outputs.
    out->write.close();
    err->write.close();
    // Without a descriptor for the child's end (an older kernel), the wait after the output has
    // ended is not bounded; the output pipes are, and a blocked child holds them open.
    // The C library's own declaration of this call lacks C linkage in C++, so it is made directly.
    UniqueFd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    return ChildProcess(program, *pid, std::move(out->read), std::move(err->read), std::move(exit_watch));
}

Result<ChildOutput> run_child_process(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::string& working_directory, const ChildEnvironment& environment,
                                      std::chrono::milliseconds time_limit) {
    auto child = start_child_process(program, arguments, working_directory, environment);
    // The error is passed on whole, keeping its causes and stack.
    if (!child) return fail(child.error());
    return child->finish(time_limit);
}

// Read only when a drain starts, so a drain already under way keeps the descriptor it began with.
void end_children_on_hang_up(int descriptor) { hang_up_watch.store(descriptor); }

std::vector<std::string> own_environment() {
    std::vector<std::string> entries;
    // environ ends with a null pointer.
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace vesk
