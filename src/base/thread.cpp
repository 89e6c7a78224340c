/*
 * Starts POSIX threads with a chosen stack size and owns them through the move-only Thread, which
 * joins in its destructor and on move-assignment. start_thread hands the body to the new thread on
 * the heap, and run_body deletes it once the body returns. A process-wide counter, set only while
 * a ThreadStartLimit lives, lets start_thread refuse starts as the system would, and start_threads
 * stops at its first refusal.
 */
#include "base/thread.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <utility>

#include "base/logger.hpp"

namespace vesk {

namespace {

// How many more starts may succeed; negative while no ThreadStartLimit lives.
std::atomic<std::ptrdiff_t> starts_left{-1};

bool take_start() {
    std::ptrdiff_t left = starts_left.load();
    // A negative count means no limit. Otherwise a failed compare-exchange reloads `left` and the
    // loop retries, so two concurrent starts never take the same slot.
    while (left >= 0) {
        if (left == 0) return false;
        if (starts_left.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}

// noexcept: an exception escaping the body ends the process here rather than unwinding into
// the thread library.
void* run_body(void* raw) noexcept {
    // Owning the heap copy here frees it after the body returns.
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

class ThreadAttributes {
public:
    ThreadAttributes() { ::pthread_attr_init(&attributes_); }
    ~ThreadAttributes() { ::pthread_attr_destroy(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    pthread_attr_t* get() { return &attributes_; }

private:
    pthread_attr_t attributes_;
};

Error refusal(int error_number) { return Error(fmt::format("Failed to start a thread: {}", os_error_text(error_number))); }

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // The thread this object held is joined before it takes over the other's, so no joinable
        // thread is dropped.
        join();
        handle_ = other.handle_;
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

void Thread::join() {
    if (!joinable_) return;
    ::pthread_join(handle_, nullptr);
    joinable_ = false;
}

Result<Thread> start_thread(std::function<void()> body, std::size_t stack_bytes) {
    // A start refused by the limit reports EAGAIN, as a thread limit of the system would.
    if (!take_start()) return fail(refusal(EAGAIN));
    ThreadAttributes attributes;
    if (const int set = ::pthread_attr_setstacksize(attributes.get(), stack_bytes); set != 0) {
        return fail(refusal(set));
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t handle{};
    if (const int created = ::pthread_create(&handle, attributes.get(), run_body, owned.get()); created != 0) {
        return fail(refusal(created));
    }
    // Released only after pthread_create succeeds; on an earlier failure the unique_ptr still
    // frees the body.
    owned.release();  // the thread owns it now
    return Thread(handle);
}

std::vector<Thread> start_threads(std::size_t count, const std::function<void()>& body, std::string_view what,
                                  std::string_view target) {
    std::vector<Thread> threads;
    threads.reserve(count);
    while (threads.size() < count) {
        auto started = start_thread(body);
        if (!started) {
            log::warn(target, "Started only {} of {} {}: {}", threads.size(), count, what, started.error().message());
            break;
        }
        threads.push_back(std::move(*started));
    }
    return threads;
}

ThreadStartLimit::ThreadStartLimit(std::size_t allowed) { starts_left.store(static_cast<std::ptrdiff_t>(allowed)); }

// Setting it back to -1 makes take_start allow every start once the limit goes.
ThreadStartLimit::~ThreadStartLimit() { starts_left.store(-1); }

}  // namespace vesk
