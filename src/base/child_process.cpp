#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace vesk {

namespace {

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

// The argument vector or environment block of a spawn: pointers into `texts`, ended by a null.
std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The files to try for `program`, in the order the C library's PATH search tries them: the name
// itself when it holds a '/', else each folder of this process's PATH (the system's default folders
// when PATH is unset; an empty entry is the working directory).
std::vector<std::string> program_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* variable = std::getenv("PATH");
    std::string_view search = variable != nullptr ? variable : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    while (true) {
        const std::size_t colon = search.find(':');
        const std::string_view folder = search.substr(0, colon);
        candidates.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
        if (colon == std::string_view::npos) return candidates;
        search.remove_prefix(colon + 1);
    }
}

// Everything the child needs, made before the fork: between the fork and the exec, in a process
// with other threads, the child may only make system calls (no allocation, no lock).
struct SpawnPlan {
    std::vector<std::string> candidates;
    std::vector<std::string> argument_texts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    char* const* environment = nullptr;
    const std::string* directory = nullptr;
    pid_t parent = 0;
};

// Puts `from` at `to` for the exec; a descriptor already there loses its close-on-exec flag instead.
bool move_descriptor(int from, int to) {
    if (from != to) return ::dup2(from, to) == to;
    const int flags = ::fcntl(to, F_GETFD);
    return flags != -1 && ::fcntl(to, F_SETFD, flags & ~FD_CLOEXEC) != -1;
}

// The child's standard streams and working directory; the errno of the first step that fails.
int prepare_child(const SpawnPlan& plan, int out, int err) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || !move_descriptor(null, STDIN_FILENO)) return errno;
    if (null != STDIN_FILENO) ::close(null);
    if (!move_descriptor(out, STDOUT_FILENO) || !move_descriptor(err, STDERR_FILENO)) return errno;
    if (::chdir(plan.directory->c_str()) != 0) return errno;
    return 0;
}

// Tries the candidates as the C library's PATH search does: a missing file goes on to the next, a
// file that may not be run is remembered, any other failure ends the search. Returns the errno.
int exec_candidates(const SpawnPlan& plan) {
    int found = ENOENT;
    for (const std::string& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), plan.environment);
        if (errno == EACCES) {
            found = EACCES;
        } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV && errno != ETIMEDOUT) {
            return errno;
        }
    }
    return found;
}

// The child's side of the fork. The group lets its owner end it with all it starts; the death
// signal ends it when its parent thread goes, even when the parent is killed and cleans up nothing.
// A parent that went before the signal was armed has already left it behind: the child ends.
[[noreturn]] void run_child(const SpawnPlan& plan, int out, int err, int report) {
    int code = 0;
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) code = errno;
    if (code == 0 && ::getppid() != plan.parent) ::_exit(127);
    if (code == 0) code = prepare_child(plan, out, err);
    if (code == 0) code = exec_candidates(plan);
    static_cast<void>(::write(report, &code, sizeof code));
    ::_exit(127);
}

// What the child reported before its exec: 0 when the exec succeeded (the report pipe then closed
// unwritten), else the errno of the step that failed.
int read_start_report(const UniqueFd& report) {
    int code = 0;
    ssize_t got = 0;
    do {
        got = ::read(report.get(), &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof code) ? code : 0;
}

Result<std::optional<int>> wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
    return std::optional<int>();
}

enum class DrainEnd { Drained, TimedOut, HungUp };

int poll_timeout(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
}

// Reads both pipes until each reports its end and the child has ended (when `exit_watch` can tell),
// unless the deadline passes or the hang-up watch hangs up first.
Result<DrainEnd> drain_pipes(const UniqueFd& out, const UniqueFd& err, const UniqueFd& exit_watch,
                             std::chrono::steady_clock::time_point deadline, ChildOutput& output) {
    std::array<pollfd, 4> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0},
                              pollfd{exit_watch.get(), POLLIN, 0}, pollfd{hang_up_watch.load(), POLLRDHUP, 0}};
    std::array<std::string*, 2> sinks{&output.standard_output, &output.standard_error};
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        const int timeout = poll_timeout(deadline);
        if (timeout <= 0) return DrainEnd::TimedOut;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if ((fds[3].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) return DrainEnd::HungUp;
        if ((fds[3].revents & POLLNVAL) != 0) fds[3].fd = -1;
        if (fds[2].revents != 0) fds[2].fd = -1;
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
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
    return fmt::format("{:g} s", std::chrono::duration<double>(limit).count());
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : program_(std::move(other.program_)),
      pid_(other.pid_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      exit_watch_(std::move(other.exit_watch_)) {
    other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
    if (pid_ < 0) return;
    end_group();
    out_.close();
    err_.close();
    static_cast<void>(wait_for_exit(pid_));
}

// The child is not reaped yet, so its id still names its group and no other.
void ChildProcess::end_group() { ::kill(-pid_, SIGKILL); }

Result<ChildOutput> ChildProcess::finish(std::chrono::milliseconds time_limit) {
    ChildOutput output;
    const auto drained = drain_pipes(out_, err_, exit_watch_, std::chrono::steady_clock::now() + time_limit, output);
    if (!drained || *drained != DrainEnd::Drained) end_group();
    out_.close();
    err_.close();
    auto exit_code = wait_for_exit(pid_);
    pid_ = -1;
    exit_watch_.close();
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
    auto report = open_pipe();
    if (!report) return fail("Failed to start {}: {}", program, report.error().message());
    SpawnPlan plan{program_candidates(program), {program}, {}, {}, environ, &working_directory, ::getpid()};
    plan.argument_texts.insert(plan.argument_texts.end(), arguments.begin(), arguments.end());
    plan.argv = pointers_to(plan.argument_texts);
    if (environment) {
        plan.envp = pointers_to(*environment);
        plan.environment = plan.envp.data();
    }
    // No fork handler runs: the child makes only system calls before its exec.
    const pid_t pid = ::_Fork();
    if (pid == 0) run_child(plan, out->write.get(), err->write.get(), report->write.get());
    if (pid < 0) return fail("Failed to start {}: {}", program, os_error_text(errno));
    out->write.close();
    err->write.close();
    report->write.close();
    // Set here too, so that the group is there whichever of the two runs first; once the child has
    // run its exec, it has set the group itself and this call fails harmlessly.
    ::setpgid(pid, pid);
    if (const int code = read_start_report(report->read); code != 0) {
        static_cast<void>(wait_for_exit(pid));
        return fail("Failed to start {}: {}", program, os_error_text(code));
    }
    // Without a descriptor for the child's end (an older kernel), the wait after the output has
    // ended is not bounded; the output pipes are, and a blocked child holds them open.
    // The C library's own declaration of this call lacks C linkage in C++, so it is made directly.
    UniqueFd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return ChildProcess(program, pid, std::move(out->read), std::move(err->read), std::move(exit_watch));
}

Result<ChildOutput> run_child_process(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::string& working_directory, const ChildEnvironment& environment,
                                      std::chrono::milliseconds time_limit) {
    auto child = start_child_process(program, arguments, working_directory, environment);
    if (!child) return fail(child.error());
    return child->finish(time_limit);
}

void end_children_on_hang_up(int descriptor) { hang_up_watch.store(descriptor); }

std::vector<std::string> own_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace vesk
