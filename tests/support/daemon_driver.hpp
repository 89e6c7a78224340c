#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::testing {

struct DaemonOptions {
    // Working directory of the process.
    std::string cwd;
    // The environment, on top of PATH, HOME and git settings that keep the machine's config out.
    // A value of nullopt removes the variable.
    std::map<std::string, std::optional<std::string>> env;
    // A limit on the process's address space in bytes (RLIMIT_AS, as `ulimit -v` sets it).
    std::optional<std::uint64_t> address_space_limit = std::nullopt;
};

struct DaemonExit {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the built daemon as a child process and talks to it over its standard streams.
class Daemon {
public:
    // Starts with VESK_WORKSPACE_ROOT set to `root` (unless options.env overrides it).
    explicit Daemon(const std::string& root, DaemonOptions options = {});
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    void send_raw(std::string_view bytes);
    void send(std::string_view line) { send_raw(std::string(line) + "\n"); }
    // The next reply line without its line feed; empty when none came in time.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string request(std::string_view line) {
        send(line);
        return read_line();
    }
    // Waits until standard error contains `fragment`.
    bool wait_for_log(std::string_view fragment, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void close_stdin();
    // Closes our end of the daemon's standard output, so its next write fails.
    void close_stdout();
    // Closes standard input, collects what is left and returns the exit status.
    DaemonExit finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Closes standard input and gives the process `bound` to end; one still running then is
    // killed, so its status is 128 + SIGKILL.
    DaemonExit finish_within(std::chrono::milliseconds bound);
    const std::string& stderr_text() const { return err_; }
    pid_t pid() const { return pid_; }
    // Sends SIGKILL, waits for the process and returns its status (128 + signal number).
    int kill_now();

private:
    void pump(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs the daemon once with `input` on standard input and returns what it wrote and its status.
DaemonExit run_daemon(const std::string& root, std::string_view input, DaemonOptions options = {});

// Strips the "[time LEVEL target] " prefix of each log line, leaving "LEVEL target] message".
std::string log_without_times(std::string_view log);

}  // namespace vesk::testing
