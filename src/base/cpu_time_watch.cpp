#include "base/cpu_time_watch.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "base/logger.hpp"
#include "base/thread.hpp"

namespace vesk {

namespace {

// The watching thread only reads clocks and waits.
constexpr std::size_t kWatchdogStackBytes = std::size_t{256} << 10;

// Waking for less than this would cost more than the overrun it saves.
constexpr std::chrono::nanoseconds kShortestWait = std::chrono::milliseconds(1);

std::optional<std::int64_t> read_clock_nanos(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) return std::nullopt;
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

class CpuTimeWatchdog {
public:
    // Never destroyed: work may be watched until the process ends.
    static CpuTimeWatchdog& instance() {
        static CpuTimeWatchdog* const watchdog = new CpuTimeWatchdog;
        return *watchdog;
    }

    bool start() {
        std::lock_guard lock(mutex_);
        return start_locked();
    }

    bool add(CpuTimeWatch& watch, std::chrono::nanoseconds budget) {
        std::lock_guard lock(mutex_);
        if (!start_locked()) return false;
        watches_.push_back(&watch);
        // The thread can use its CPU no faster than time passes, so the budget cannot run out
        // before then; a watchdog that means to look later must look again now.
        if (std::chrono::steady_clock::now() + budget < next_look_) changed_.notify_one();
        return true;
    }

    void remove(CpuTimeWatch& watch) {
        std::lock_guard lock(mutex_);
        watches_.erase(std::find(watches_.begin(), watches_.end(), &watch));
    }

private:
    CpuTimeWatchdog() = default;

    bool start_locked() {
        if (thread_) return true;
        auto started = start_thread([this] { run(); }, kWatchdogStackBytes);
        if (!started) {
            if (!warned_) {
                log::warn(log::kTargetDaemon, "CPU time bounds fall back to elapsed time: {}",
                          started.error().message());
                warned_ = true;
            }
            return false;
        }
        thread_.emplace(std::move(*started));
        return true;
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            const std::optional<std::chrono::nanoseconds> wait = look();
            if (!wait) {
                next_look_ = std::chrono::steady_clock::time_point::max();
                changed_.wait(lock);
                continue;
            }
            next_look_ = std::chrono::steady_clock::now() + std::max(*wait, kShortestWait);
            changed_.wait_until(lock, next_look_);
        }
    }

    // Cancels the watches that ran out; returns how long until the next could, if any is left.
    std::optional<std::chrono::nanoseconds> look() {
        std::optional<std::chrono::nanoseconds> soonest;
        for (CpuTimeWatch* watch : watches_) {
            if (watch->cancelled_) continue;
            const std::chrono::nanoseconds left(watch->nanos_left());
            if (left <= std::chrono::nanoseconds::zero()) {
                watch->cancel();
                continue;
            }
            soonest = soonest ? std::min(*soonest, left) : left;
        }
        return soonest;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CpuTimeWatch*> watches_;
    std::chrono::steady_clock::time_point next_look_ = std::chrono::steady_clock::time_point::max();
    std::optional<Thread> thread_;
    bool warned_ = false;
};

CpuTimeWatch::CpuTimeWatch(std::size_t& flag, std::chrono::nanoseconds budget) : flag_(flag) {
    if (::pthread_getcpuclockid(::pthread_self(), &clock_) != 0) return;
    const std::optional<std::int64_t> now = read_clock_nanos(clock_);
    if (!now) return;
    deadline_nanos_ = *now + budget.count();
    watched_ = CpuTimeWatchdog::instance().add(*this, budget);
}

CpuTimeWatch::~CpuTimeWatch() {
    if (watched_) CpuTimeWatchdog::instance().remove(*this);
}

bool CpuTimeWatch::start_watching() { return CpuTimeWatchdog::instance().start(); }

std::int64_t CpuTimeWatch::nanos_left() const {
    const std::optional<std::int64_t> now = read_clock_nanos(clock_);
    return now ? deadline_nanos_ - *now : 0;
}

void CpuTimeWatch::cancel() {
    std::atomic_ref<std::size_t>(flag_).store(1);
    cancelled_ = true;
}

}  // namespace vesk
