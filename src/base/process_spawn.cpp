#include "base/process_spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace vesk {

namespace {

// The argument vector or environment block of an exec: pointers into `texts`, ended by a null.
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

// Everything the child needs, made before it starts. The child shares this process's memory until
// its exec and may only make system calls meanwhile (no allocation, no lock): another thread may
// hold one.
struct SpawnPlan {
    std::vector<std::string> candidates;
    std::vector<std::string> argument_texts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    char* const* environment = nullptr;
    const SpawnRequest* request = nullptr;
    pid_t parent = 0;
    sigset_t signal_mask{};
    int start_error = 0;  // written by the child when it fails before its exec
};

// Puts `from` at `to` for the exec; a descriptor already there loses its close-on-exec flag instead.
bool move_descriptor(int from, int to) {
    if (from != to) return ::dup2(from, to) == to;
    const int flags = ::fcntl(to, F_GETFD);
    return flags != -1 && ::fcntl(to, F_SETFD, flags & ~FD_CLOEXEC) != -1;
}

// The child's standard streams and working directory; the errno of the first step that fails.
int prepare_child(const SpawnPlan& plan) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || !move_descriptor(null, STDIN_FILENO)) return errno;
    if (null != STDIN_FILENO) ::close(null);
    if (!move_descriptor(plan.request->standard_output, STDOUT_FILENO) ||
        !move_descriptor(plan.request->standard_error, STDERR_FILENO)) {
        return errno;
    }
    if (::chdir(plan.request->working_directory.c_str()) != 0) return errno;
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

// The child's side. The group lets its owner end it with all it starts; the death signal ends it
// when its parent thread goes, even when the parent is killed and cleans up nothing. A parent that
// went before the signal was armed has already left it behind: the child ends at once.
int run_child(void* argument) {
    SpawnPlan& plan = *static_cast<SpawnPlan*>(argument);
    int code = 0;
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) code = errno;
    if (code == 0 && ::getppid() != plan.parent) ::_exit(127);
    if (code == 0) code = prepare_child(plan);
    if (code == 0) code = ::pthread_sigmask(SIG_SETMASK, &plan.signal_mask, nullptr);
    if (code == 0) code = exec_candidates(plan);
    plan.start_error = code;
    ::_exit(127);
}

constexpr std::size_t kChildStackBytes = 64 * 1024;

// The child's stack until its exec: a mapping of its own whose lowest page is left unmapped, so
// that an overflow faults instead of writing over this process's memory.
class ChildStack {
public:
    ChildStack() {
        void* mapped = ::mmap(nullptr, kGuardBytes + kChildStackBytes, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED) return;
        base_ = static_cast<char*>(mapped);
        if (::mprotect(base_, kGuardBytes, PROT_NONE) != 0) {
            ::munmap(base_, kGuardBytes + kChildStackBytes);
            base_ = nullptr;
        }
    }
    ~ChildStack() {
        if (base_ != nullptr) ::munmap(base_, kGuardBytes + kChildStackBytes);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;

    explicit operator bool() const { return base_ != nullptr; }
    void* top() const { return base_ + kGuardBytes + kChildStackBytes; }

private:
    static constexpr std::size_t kGuardBytes = 4096;
    char* base_ = nullptr;
};

// A child that failed before its exec has already ended.
void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) continue;
}

}  // namespace

Result<pid_t> spawn_process(const SpawnRequest& request) {
    SpawnPlan plan{program_candidates(request.program), {request.program}, {}, {}, environ, &request, ::getpid()};
    plan.argument_texts.insert(plan.argument_texts.end(), request.arguments.begin(), request.arguments.end());
    plan.argv = pointers_to(plan.argument_texts);
    if (request.environment) {
        plan.envp = pointers_to(*request.environment);
        plan.environment = plan.envp.data();
    }
    ChildStack stack;
    if (!stack) return fail(os_error_text(errno));
    // As the C library's own spawn does: the child shares this process's memory and, unlike a
    // forked one, costs nothing for its size; this thread waits until the child has run its exec or
    // ended. No signal handler may run in the child meanwhile, so all are blocked until its exec.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &plan.signal_mask);
    const pid_t pid = ::clone(run_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &plan.signal_mask, nullptr);
    if (pid < 0) return fail(os_error_text(clone_error));
    if (plan.start_error != 0) {
        reap(pid);
        return fail(os_error_text(plan.start_error));
    }
    return pid;
}

}  // namespace vesk
