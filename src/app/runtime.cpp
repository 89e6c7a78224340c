#include "app/runtime.hpp"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/logger.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

// The task stores what the workers parse and, when none could start, parses too: it gets the
// stack the main thread has.
constexpr std::size_t kTaskStackBytes = std::size_t{8} << 20;

// The allocator's arenas for all threads together: one each for the threads of a pass on most
// machines, shared past that.
constexpr int kMallocArenas = 16;

std::optional<std::size_t> parse_whole_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::size_t> configured_worker_count(std::string& invalid_value) {
    const char* value = std::getenv("VESK_WORKER_THREADS");
    if (value == nullptr) {
        const unsigned hardware = std::thread::hardware_concurrency();
        return hardware == 0 ? 1 : hardware;
    }
    invalid_value = value;
    if (!is_valid_utf8(value)) return std::nullopt;
    auto count = parse_whole_number(value);
    if (!count || *count == 0) return std::nullopt;
    return count;
}

Runtime::Runtime(std::size_t workers)
    : configured_workers_(workers), parse_workers_(std::min(workers, kMostParseWorkers)) {
    // glibc gives threads arenas of their own up to eight per core, each reserving 64 MiB of address
    // space: a few dozen parse workers would fill an address-space limit with arenas alone.
    ::mallopt(M_ARENA_MAX, kMallocArenas);
}

void Runtime::spawn(std::function<void(std::stop_token)> task) {
    if (parse_workers_ < configured_workers_) {
        log::warn(log::kTargetDaemon, "{} worker threads asked for; passes use at most {}", configured_workers_,
                  parse_workers_);
    }
    auto started = start_thread([task, stop = stop_.get_token()] { task(stop); }, kTaskStackBytes);
    if (started) {
        background_ = std::move(*started);
        return;
    }
    log::warn(log::kTargetDaemon, "Indexing before serving requests: {}", started.error().message());
    task(stop_.get_token());
}

void Runtime::shutdown() {
    stop_.request_stop();
    background_.join();
}

}  // namespace vesk
