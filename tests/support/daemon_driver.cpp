/*
 * Spawns the daemon with a controlled environment, optional memory limit and pipes on its three
 * standard streams, then drives it. Writes are non-blocking; pump drains standard output and error
 * into out_ and err_, which read_line and wait_for_log consume. finish, finish_within and kill_now
 * reap the process and set pid_ to -1, so the destructor kills only a process not yet reaped.
 */
#include "support/daemon_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vesk::testing {

namespace {

// HOME, XDG_CONFIG_HOME and the git settings point into `root` or nowhere, so the machine's own
// configuration stays out; PATH falls back to /usr/bin:/bin when unset.
std::map<std::string, std::optional<std::string>> base_environment(const std::string& root) {
    const char* path = std::getenv("PATH");
    return {
        {"PATH", path != nullptr ? path : "/usr/bin:/bin"},
        {"HOME", root},
        {"XDG_CONFIG_HOME", root + "/.xdg-config"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_CONFIG_GLOBAL", "/dev/null"},
        {"VESK_WORKSPACE_ROOT", root},
    };
}

// A spawned process cannot be told a limit of its own, but it inherits its parent's: this process
// takes the child's address-space limit for the moment of the spawn. Only the soft limit is
// lowered, so it can be raised back.
class SpawnAddressSpaceLimit {
public:
    // Does nothing without a requested limit or when the current limit cannot be read; the soft
    // limit is capped at the hard one, e.g. 1 GiB with an unlimited hard limit gives 1 GiB.
    explicit SpawnAddressSpaceLimit(std::optional<std::uint64_t> bytes) {
        if (!bytes || ::getrlimit(RLIMIT_AS, &saved_) != 0) return;
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(*bytes, saved_.rlim_max);
        if (::setrlimit(RLIMIT_AS, &lowered) != 0) throw std::runtime_error("setrlimit failed");
        lowered_ = true;
    }
    ~SpawnAddressSpaceLimit() {
        if (lowered_) ::setrlimit(RLIMIT_AS, &saved_);
    }
    SpawnAddressSpaceLimit(const SpawnAddressSpaceLimit&) = delete;
    SpawnAddressSpaceLimit& operator=(const SpawnAddressSpaceLimit&) = delete;

private:
    rlimit saved_{};
    bool lowered_ = false;
};

void make_pipe(int fds[2]) {
    // O_CLOEXEC keeps the test's ends out of the daemon; the dup2 copies onto 0, 1 and 2 do not
    // carry the flag, so only those reach it.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

Daemon::Daemon(const std::string& root, DaemonOptions options) {
    // A daemon that ends before it reads what is sent to it (a refused state folder, a kill) is
    // judged by its exit and its output; the write to it must fail, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    auto env = base_environment(root);
    // Options override the base entries; a nullopt value is skipped below, so the variable is left
    // out.
    for (auto& [key, value] : options.env) env[key] = value;
    std::vector<std::string> env_texts;
    for (const auto& [key, value] : env) {
        if (value) env_texts.push_back(key + "=" + *value);
    }
    std::vector<char*> envp;
    // envp points into env_texts, which must stay alive until posix_spawn returns.
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    make_pipe(in_pipe);
    make_pipe(out_pipe);
    make_pipe(err_pipe);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // An empty cwd leaves the daemon in the test's own working directory.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    std::string program = VESK_DAEMON_PATH;
    char* argv[] = {program.data(), nullptr};
    int rc = 0;
    {
        // Scoped so the test process gets its own limit back right after the spawn.
        const SpawnAddressSpaceLimit limit(options.address_space_limit);
        rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // posix_spawn returns the error number rather than setting errno.
    if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    in_ = in_pipe[1];
    // Writing never blocks: while the daemon's input is full, its output is drained instead.
    ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

Daemon::~Daemon() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Descriptors already closed are -1 and skipped.
    for (int fd : {in_, out_fd_, err_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

// Loops until every byte is written, advancing past partial writes; any error other than EINTR or
// EAGAIN (EPIPE, with SIGPIPE ignored) ends the send silently.
void Daemon::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(in_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // Wait until the daemon has room for more, draining its output meanwhile so that
                // neither side blocks the other.
                pollfd room{in_, POLLOUT, 0};
                ::poll(&room, 1, 10);
                // A zero timeout only takes what is already waiting.
                pump(std::chrono::milliseconds(0));
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// One read of at most 64 KiB per ready stream per call; end of file or a read error closes that
// stream and marks it -1, which ends the callers' loops.
void Daemon::pump(std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    if (out_fd_ >= 0) fds.push_back({out_fd_, POLLIN, 0});
    if (err_fd_ >= 0) fds.push_back({err_fd_, POLLIN, 0});
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return;
    for (const auto& entry : fds) {
        if (entry.revents == 0) continue;
        char buffer[65536];
        const ssize_t got = ::read(entry.fd, buffer, sizeof buffer);
        std::string& sink = entry.fd == out_fd_ ? out_ : err_;
        if (got > 0) {
            sink.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            int& fd = entry.fd == out_fd_ ? out_fd_ : err_fd_;
            ::close(fd);
            fd = -1;
        }
    }
}

std::string Daemon::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Only what arrived since the last look is searched, so a long reply is scanned once.
    std::size_t scanned = 0;
    // A whole line may already be buffered from an earlier pump, so it is looked for before
    // pumping.
    auto newline = out_.find('\n');
    while (newline == std::string::npos && out_fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        // The search then starts at the first new byte: with "abc" held and "d\nx" arriving, it
        // starts at 3 and finds the line feed at 4.
        scanned = out_.size();
        pump(std::chrono::milliseconds(50));
        newline = out_.find('\n', scanned);
    }
    // On a timeout, or stdout closed without a line feed, the partial bytes stay buffered for a
    // later call.
    if (newline == std::string::npos) return "";
    std::string line = out_.substr(0, newline);
    out_.erase(0, newline + 1);
    return line;
}

bool Daemon::wait_for_log(std::string_view fragment, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // All of err_ is searched, so a fragment logged before the call counts too.
    while (err_.find(fragment) == std::string::npos) {
        // Returns false once stderr has closed, without waiting out the timeout.
        if (err_fd_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        pump(std::chrono::milliseconds(50));
    }
    return true;
}

void Daemon::close_stdin() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
}

void Daemon::close_stdout() {
    if (out_fd_ >= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
}

// The timeout bounds only the draining; waitpid then blocks until the process ends.
DaemonExit Daemon::finish(std::chrono::milliseconds timeout) {
    close_stdin();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < deadline) {
        pump(std::chrono::milliseconds(50));
    }
    DaemonExit result;
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
        // A death by signal becomes 128 + signal number, as the shell reports it.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }
    result.out = std::move(out_);
    result.err = std::move(err_);
    return result;
}

DaemonExit Daemon::finish_within(std::chrono::milliseconds bound) {
    close_stdin();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < deadline) {
        pump(std::chrono::milliseconds(50));
    }
    const auto running = [this] {
        siginfo_t info{};
        // WNOWAIT leaves the ended process unreaped for finish; si_pid stays 0 while it still
        // runs.
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    while (running() && std::chrono::steady_clock::now() < deadline) pump(std::chrono::milliseconds(50));
    // A process that has ended keeps its status: the signal reaches only one still running.
    ::kill(pid_, SIGKILL);
    // A zero timeout skips draining again, and waitpid reaps the process that has ended or was
    // just killed.
    return finish(std::chrono::milliseconds(0));
}

int Daemon::kill_now() {
    // A process already reaped has no status left to report.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

DaemonExit run_daemon(const std::string& root, std::string_view input, DaemonOptions options) {
    Daemon daemon(root, std::move(options));
    daemon.send_raw(input);
    return daemon.finish();
}

std::string log_without_times(std::string_view log) {
    std::string result;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos) end = log.size();
        std::string_view line = log.substr(start, end - start);
        // A line starting with '[' and holding a space at index 21 loses its first 22 characters;
        // "[" followed by 20 time characters, a space and "INFO x] hi" becomes "INFO x] hi".
        if (line.starts_with('[') && line.size() > 22 && line[21] == ' ') line.remove_prefix(22);
        result.append(line);
        // Every line gets a line feed, the last one included even when the input had none.
        result.push_back('\n');
        start = end + 1;
    }
    return result;
}

}  // namespace vesk::testing
