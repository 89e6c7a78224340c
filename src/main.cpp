#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "app/startup_indexing.hpp"
#include "config/config.hpp"
#include "base/logger.hpp"
#include "mcp/server.hpp"

namespace {

using namespace vesk;

// A descriptor left closed by the parent would be handed to the next file we open, and a
// database or log landing on fd 1 would corrupt the protocol stream.
void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != -1 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void write_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The report of an unrecoverable fault, which ends the process with status 101.
int abort_daemon(std::string_view reason) {
    write_stderr(fmt::format("vesK daemon aborted: {}\n", reason));
    return 101;
}

Status async_main(Runtime& runtime) {
    log::init_logging();
    log::info(log::kTargetDaemon, "vesK daemon starting");
    const std::string root = resolve_workspace_root();
    auto state = AppState::create(root, runtime.parse_workers());
    if (!state) return fail(state.error());
    log::info(log::kTargetDaemon, "Application state initialized");
    const std::vector<std::string> additional_paths = read_additional_paths(root);
    (*state)->additional_paths = additional_paths;
    // Until the task's passes have stored their trees the index is not complete, and a file that a
    // request indexes before the first of them begins must not be taken for complete either.
    (*state)->db->running_passes().announce(static_cast<int>(1 + additional_paths.size()));
    runtime.spawn([root, additional_paths, shared = *state](std::stop_token stop) {
        initial_indexing_task(root, additional_paths, shared, stop);
    });
    log::info(log::kTargetDaemon, "MCP server started (listening on stdin/stdout)");
    if (auto served = run_mcp_server(**state); !served) return served;
    log::info(log::kTargetDaemon, "MCP server stopped");
    return {};
}

}  // namespace

// Every fault that escapes the start-up or the protocol loop (an exception rather than an error
// result) ends here, after the runtime has been shut down by the unwinding.
int main() try {
    ensure_standard_descriptors();
    // A closed standard output must end the loop with a write error, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string invalid_workers;
    const auto workers = configured_worker_count(invalid_workers);
    if (!workers) {
        return abort_daemon(fmt::format(
            "Failed building the Runtime: VESK_WORKER_THREADS must be a whole number above 0, found \"{}\"",
            invalid_workers));
    }
    Status result;
    {
        Runtime runtime(*workers);
        result = async_main(runtime);
        runtime.shutdown();
    }
    if (!result) {
        write_stderr(format_error_report(result.error()));
        return 1;
    }
    return 0;
}
catch (const std::exception& fault) {
    return abort_daemon(fmt::format("internal fault on the main thread: {}", fault.what()));
} catch (...) {
    return abort_daemon("internal fault on the main thread");
}
