// Files replaced after the start-up walk vetted them and before the pass reads them: a link out
// of the workspace and a FIFO. The swap happens while the walk's own open of the file waits on a
// fanotify permission check, so the walk has the regular file and every later open meets the
// replacement, on every run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "support/daemon_driver.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Daemon;
using testing::TempWorkspace;

// Holds every open of a file in one folder until it has run the action given for that file's
// name, the first time the file is opened; every open is then allowed.
class OpenInterceptor {
public:
    OpenInterceptor(const fs::path& folder, std::map<std::string, std::function<void()>> actions)
        : actions_(std::move(actions)) {
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd_ < 0) {
            error_ = std::string("fanotify_init: ") + std::strerror(errno);
            return;
        }
        if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
            error_ = std::string("fanotify_mark: ") + std::strerror(errno);
            return;
        }
        folder_ = fs::canonical(folder).string();
        thread_ = std::thread([this] { serve(); });
    }
    ~OpenInterceptor() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        // Closing the group allows whatever open still waits on it.
        if (fd_ >= 0) ::close(fd_);
    }
    OpenInterceptor(const OpenInterceptor&) = delete;
    OpenInterceptor& operator=(const OpenInterceptor&) = delete;

    const std::string& error() const { return error_; }

private:
    void serve() {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (running_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd >= 0) {
                    take(event->fd);
                    const fanotify_response response{event->fd, FAN_ALLOW};
                    (void)!::write(fd_, &response, sizeof response);
                    ::close(event->fd);
                }
            }
        }
    }

    void take(int opened) {
        char target[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(opened);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
        if (size <= 0) return;
        const fs::path path(std::string(target, static_cast<std::size_t>(size)));
        if (path.parent_path() != folder_) return;
        const auto action = actions_.find(path.filename().string());
        if (action == actions_.end()) return;
        action->second();
        actions_.erase(action);
    }

    int fd_ = -1;
    std::string error_;
    std::string folder_;
    std::map<std::string, std::function<void()>> actions_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Closes the daemon's input and waits up to `bound` for it to exit; kills it when it does not.
int exit_within(Daemon& daemon, std::chrono::seconds bound) {
    daemon.close_stdin();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(daemon.pid(), &status, WNOHANG) == daemon.pid()) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    daemon.kill_now();
    return -1;
}

// A workspace of a.py, zz.md and doc.pdf, the file `swapped` of which the daemon finds replaced
// by `replacement` (made outside the workspace) once the walk has opened it.
class SwappedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.write("a.py", "def alpha():\n    return 1\n");
        workspace.write("zz.md", "# Inside Heading\n");
        testing::PdfBuilder pdf;
        pdf.add_text_page("BT (Inside) Tj ET");
        workspace.write("doc.pdf", pdf.build());
        outside.write("secret.md", "# Secret Heading\n");
    }

    // Starts the daemon with `swapped` replaced as described, and waits for its start-up index.
    void start(const std::string& swapped, const fs::path& replacement) {
        interceptor = std::make_unique<OpenInterceptor>(
            workspace.path(), std::map<std::string, std::function<void()>>{
                                  {swapped, [=, this] { fs::rename(replacement, workspace.path() / swapped); }}});
        if (!interceptor->error().empty()) GTEST_SKIP() << "cannot hold opens with fanotify: " << interceptor->error();
        daemon = std::make_unique<Daemon>(workspace.str());
        EXPECT_TRUE(daemon->wait_for_log("TF-IDF index built", 30s)) << daemon->stderr_text();
    }

    std::string summary(const std::string& path) {
        return daemon->request(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_file_summary",)"
                               R"("arguments":{"file_path":")" +
                               path + R"("}}})");
    }

    TempWorkspace workspace;
    TempWorkspace outside;
    std::unique_ptr<OpenInterceptor> interceptor;
    std::unique_ptr<Daemon> daemon;
};

TEST_F(SwappedFilesTest, ALinkOutSwappedInAfterTheWalkIsNotFollowed) {
    fs::create_symlink(outside.path() / "secret.md", outside.path() / "link.md");
    start("zz.md", outside.path() / "link.md");
    if (IsSkipped()) return;
    EXPECT_NE(daemon->stderr_text().find("Error parsing zz.md: Is a link out of the indexed tree\n"),
              std::string::npos)
        << daemon->stderr_text();
    const std::string reply = summary("zz.md");
    EXPECT_EQ(reply.find("Secret"), std::string::npos) << reply;
    EXPECT_NE(reply.find("File 'zz.md' not found in index."), std::string::npos) << reply;
    EXPECT_NE(summary("a.py").find("alpha"), std::string::npos);
    EXPECT_EQ(exit_within(*daemon, 20s), 0) << daemon->stderr_text();
}

TEST_F(SwappedFilesTest, AFifoSwappedInForAPdfAfterTheWalkFailsAloneAndTheDaemonExits) {
    ASSERT_EQ(::mkfifo((outside.path() / "fifo").c_str(), 0644), 0) << std::strerror(errno);
    start("doc.pdf", outside.path() / "fifo");
    if (IsSkipped()) return;
    EXPECT_NE(daemon->stderr_text().find("Error parsing doc.pdf: Is not a regular file\n"), std::string::npos)
        << daemon->stderr_text();
    EXPECT_NE(summary("zz.md").find("Inside Heading"), std::string::npos);
    EXPECT_EQ(exit_within(*daemon, 20s), 0) << daemon->stderr_text();
}

}  // namespace
}  // namespace vesk
