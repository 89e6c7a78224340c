#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/case_names.hpp"
#include "support/daemon_driver.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

// A workspace at <box>/ws beside a folder <box>/outside that its links may point into.
struct Box {
    TempWorkspace box;
    fs::path ws = box.path() / "ws";
    fs::path outside = box.path() / "outside";

    Box() {
        fs::create_directories(ws);
        fs::create_directories(outside);
    }

    void write(const std::string& relative, const std::string& content) const {
        fs::create_directories((ws / relative).parent_path());
        std::ofstream(ws / relative, std::ios::binary) << content;
    }

    void link(const fs::path& target, const std::string& relative) const {
        fs::create_directories((ws / relative).parent_path());
        fs::create_symlink(target, ws / relative);
    }
};

// Every entry of the box outside the workspace, with its size and modification time.
std::map<std::string, std::string> outside_state(const Box& box) {
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator(box.box.path()); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == box.ws) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        state[it->path().string()] = std::to_string(info.st_size) + "@" + std::to_string(info.st_mtim.tv_sec) + "." +
                                     std::to_string(info.st_mtim.tv_nsec);
    }
    return state;
}

// Whether the process has ended (a zombie waiting to be reaped) by `deadline`.
bool ends_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.substr(close + 2, 1) == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

struct HostileTreeCase {
    std::string name;
    std::function<void(const Box&)> build;
    std::vector<std::string> logged;  // lines the daemon must log, in any order
    std::string log_spec = "info";
};

class HostileWalkTest : public ::testing::TestWithParam<HostileTreeCase> {};

// The tree cannot make the pass read outside it, hang it or keep the daemon alive: the pass ends
// with the lines the row expects, nothing beside the workspace changes, and the daemon exits soon
// after standard input closes.
TEST_P(HostileWalkTest, PassEndsInsideTheTreeAndTheDaemonExits) {
    const HostileTreeCase& c = GetParam();
    Box box;
    c.build(box);
    const auto before = outside_state(box);
    Daemon daemon(box.ws.string(), DaemonOptions{box.ws.string(), {{"VESK_LOG", c.log_spec}}});
    for (const std::string& line : c.logged) {
        EXPECT_TRUE(daemon.wait_for_log(line, std::chrono::seconds(10))) << line << "\n" << daemon.stderr_text();
    }
    EXPECT_EQ(outside_state(box), before);
    daemon.close_stdin();
    if (!ends_by(daemon.pid(), std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
        ADD_FAILURE() << "still running 10 s after standard input closed\n" << daemon.stderr_text();
        daemon.kill_now();
        return;
    }
    const DaemonExit exit = daemon.finish();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.err.find("Initial indexing task failed"), std::string::npos) << exit.err;
}

const std::string kDeep = repeated("aaaaaaaa/", 8);

INSTANTIATE_TEST_SUITE_P(
    Trees, HostileWalkTest,
    ::testing::Values(
        // Each "**/" copy multiplied the ways to split an eight-folder path.
        HostileTreeCase{"IgnoreLineOfRepeatedDoubleStars",
                        [](const Box& box) {
                            fs::create_directories(box.ws / ".git");
                            box.write(".gitignore", repeated("**/", 40) + "*a*a*a*a*a*a*a*a*c\n");
                            box.write(kDeep + "data.txt", "x");
                            box.write(kDeep + "aaaaaaab.txt", "x");
                            box.write(kDeep + "aaaaaaaa.c", "int f;");
                            box.write("top.txt", "x");
                        },
                        {"Initial indexing complete: indexed 3/3 files, 0 symbols"}},
        // Every line is polynomial, but there are fifty thousand of them for each entry of a deep
        // path: the pass would take minutes, and closing standard input must not wait for it.
        HostileTreeCase{"IgnoreFileOfManySlowLines",
                        [](const Box& box) {
                            fs::create_directories(box.ws / ".git");
                            box.write(".gitignore", repeated(repeated("**/a/", 20) + "c\n", 50000));
                            box.write(repeated("a/", 60) + "b.txt", "x");
                        },
                        {"Starting initial workspace indexing..."}},
        HostileTreeCase{"IgnoreFilesLinkedOutOfTheTree",
                        [](const Box& box) {
                            fs::create_directories(box.ws / ".git");
                            std::ofstream(box.outside / "rules") << "*.txt\n";
                            box.link(box.outside / "rules", ".gitignore");
                            box.link(box.outside / "rules", "sub/.ignore");
                            box.write("a.txt", "x");
                            box.write("sub/b.txt", "x");
                        },
                        {"Initial indexing complete: indexed 2/2 files, 0 symbols"}},
        HostileTreeCase{"IgnoreFilesLinkedToAProcFileWithoutEnd",
                        [](const Box& box) {
                            fs::create_directories(box.ws / ".git");
                            box.link("/proc/self/pagemap", ".gitignore");
                            box.link("/proc/self/pagemap", ".ignore");
                            box.link("/proc/self/pagemap", ".git/info/exclude");
                            box.write("a.txt", "x");
                        },
                        {"Initial indexing complete: indexed 1/1 files, 0 symbols"}},
        HostileTreeCase{"IgnoreFilesThatAreFifos",
                        [](const Box& box) {
                            fs::create_directories(box.ws / ".git/info");
                            for (const char* name : {".gitignore", ".ignore", ".git/info/exclude"}) {
                                ::mkfifo((box.ws / name).c_str(), 0600);
                            }
                            box.write("a.txt", "x");
                        },
                        {"Initial indexing complete: indexed 1/1 files, 0 symbols"}},
        // Files of /proc report size 0; pagemap reads on for the whole address space.
        HostileTreeCase{"AdditionalPathInProc",
                        [](const Box& box) {
                            box.write(".vesk/config.json", R"({"additional_paths": ["/proc/self"]})");
                        },
                        {"Skipping oversized file (5242881 bytes > 5242880 limit): pagemap",
                         "Additional path /proc/self: indexed", "TF-IDF index built"},
                        "info,vesk_daemon::indexer::walker=debug"}),
    NamedCase());

}  // namespace
}  // namespace vesk::testing
