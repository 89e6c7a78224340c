#include "base/error.hpp"

#include <cstring>

namespace vesk {

Error Error::context(std::string outer) const {
    std::vector<std::string> chain;
    chain.reserve(causes_.size() + 1);
    chain.push_back(message_);
    chain.insert(chain.end(), causes_.begin(), causes_.end());
    return Error(std::move(outer), std::move(chain));
}

std::string format_error_report(const Error& error) {
    std::string text = "Error: " + error.message() + "\n";
    const auto& causes = error.causes();
    if (causes.empty()) return text;
    text += "\nCaused by:\n";
    if (causes.size() == 1) {
        text += "    " + causes.front() + "\n";
        return text;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        text += fmt::format("{:>5}: {}\n", i, causes[i]);
    }
    return text;
}

std::string os_error_text(int error_number) {
    char buffer[256];
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace vesk
