#include "app/runtime.hpp"

#include <charconv>
#include <cstdlib>

#include "base/utf8.hpp"

namespace vesk {

namespace {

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

void Runtime::spawn(std::function<void(std::stop_token)> task) {
    background_ = std::jthread([task = std::move(task)](std::stop_token stop) { task(stop); });
}

void Runtime::shutdown() {
    if (background_.joinable()) {
        background_.request_stop();
        background_.join();
    }
}

}  // namespace vesk
