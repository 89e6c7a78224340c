/*
 * Writes an error report with its causes and optional stack, and turns errno values into the
 * system's message with the number attached.
 */
#include "base/error.hpp"

#include <cstring>

namespace vesk {

namespace {

std::string describe_causes(const std::vector<std::string>& causes) {
    if (causes.empty()) return "";
    std::string text = "\nCaused by:\n";
    // One cause is indented without a number; several are numbered from 0, right-aligned in five
    // columns, as "    0: text".
    if (causes.size() == 1) return text + "    " + causes.front() + "\n";
    for (std::size_t i = 0; i < causes.size(); ++i) text += fmt::format("{:>5}: {}\n", i, causes[i]);
    return text;
}

}  // namespace

std::string format_error_report(const Error& error) {
    std::string text = "Error: " + error.message() + "\n" + describe_causes(error.causes());
    if (error.backtrace()) text += "\nStack backtrace:\n" + describe_backtrace(*error.backtrace());
    return text;
}

std::string os_error_text(int error_number) {
    char buffer[256];
    // In the GNU form, strerror_r may return a static string instead of filling the buffer, so the
    // returned pointer is what gets printed.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace vesk
