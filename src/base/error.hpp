#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/backtrace.hpp"

namespace vesk {

// An error is a message plus the chain of underlying causes, outermost first, and, when capture
// is switched on, the stack where it was made. Only the message travels to protocol clients; the
// causes and the stack are for the exit report.
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)), backtrace_(capture_backtrace()) {}
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)), backtrace_(capture_backtrace()) {}

    const std::string& message() const& { return message_; }
    // Hands the message over, for a caller that has no further use for the error.
    std::string message() && { return std::move(message_); }
    const std::vector<std::string>& causes() const { return causes_; }

    // The stack where the error was made; nullptr when capture is off.
    const std::shared_ptr<const Backtrace>& backtrace() const { return backtrace_; }

private:
    std::string message_;
    std::vector<std::string> causes_;
    std::shared_ptr<const Backtrace> backtrace_;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

// The text the process writes to standard error when it ends with status 1:
// "Error: " and the description, then a "Caused by:" block when there are causes, then a
// "Stack backtrace:" block when the error carries its stack.
std::string format_error_report(const Error& error);

// The operating system's message for an errno value, in the form "File exists (os error 17)".
std::string os_error_text(int error_number);

}  // namespace vesk
