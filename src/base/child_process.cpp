#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace vesk {

namespace {

struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};

Result<PipeEnds> open_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return PipeEnds{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The pipes' write ends carry O_CLOEXEC, so the child keeps only the copies made on 1 and 2.
Status prepare_actions(SpawnActions& actions, const PipeEnds& out, const PipeEnds& err, const std::string& directory) {
    int code = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (code == 0) code = ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    if (code == 0) code = ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
    if (code == 0) code = ::posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str());
    if (code != 0) return fail(os_error_text(code));
    return {};
}

// Reads both pipes until each reports its end.
Status drain_pipes(const UniqueFd& out, const UniqueFd& err, ChildOutput& output) {
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&output.standard_output, &output.standard_error};
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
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
    return {};
}

Result<std::optional<int>> wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
    return std::optional<int>();
}

// The argument vector or environment block of a spawn: pointers into `texts`, ended by a null.
std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : program_(std::move(other.program_)), pid_(other.pid_), out_(std::move(other.out_)), err_(std::move(other.err_)) {
    other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
    if (pid_ < 0) return;
    out_.close();
    err_.close();
    static_cast<void>(wait_for_exit(pid_));
}

Result<ChildOutput> ChildProcess::finish() {
    ChildOutput output;
    const Status drained = drain_pipes(out_, err_, output);
    out_.close();
    err_.close();
    auto exit_code = wait_for_exit(pid_);
    pid_ = -1;
    if (!drained) return fail("Failed to read the output of {}: {}", program_, drained.error().message());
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
    SpawnActions actions;
    if (Status ready = prepare_actions(actions, *out, *err, working_directory); !ready) {
        return fail("Failed to start {}: {}", program, ready.error().message());
    }
    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    const std::vector<char*> argv = pointers_to(argument_texts);
    const std::vector<char*> envp = environment ? pointers_to(*environment) : std::vector<char*>();
    char* const* child_environment = environment ? envp.data() : environ;
    pid_t pid = 0;
    if (const int code = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), child_environment);
        code != 0) {
        return fail("Failed to start {}: {}", program, os_error_text(code));
    }
    return ChildProcess(program, pid, std::move(out->read), std::move(err->read));
}

Result<ChildOutput> run_child_process(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::string& working_directory, const ChildEnvironment& environment) {
    auto child = start_child_process(program, arguments, working_directory, environment);
    if (!child) return fail(child.error());
    return child->finish();
}

std::vector<std::string> own_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace vesk
