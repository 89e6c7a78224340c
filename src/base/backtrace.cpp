/*
 * Captures the call stack only when the environment switch holds exactly "1", and writes a stack
 * out through Boost.Stacktrace's text form.
 */
#include "base/backtrace.hpp"

#include <cstdlib>
#include <string_view>

#include <boost/stacktrace.hpp>

namespace vesk {

class Backtrace {
public:
    Backtrace() = default;
    const boost::stacktrace::stacktrace& trace() const { return trace_; }

private:
    boost::stacktrace::stacktrace trace_;
};

namespace {

bool capture_switched_on() {
    // A function-local static, so the variable is read on the first call only; later changes to
    // the environment have no effect.
    static const bool on = [] {
        const char* value = std::getenv("VESK_BACKTRACE");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return on;
}

}  // namespace

std::shared_ptr<const Backtrace> capture_backtrace() {
    if (!capture_switched_on()) return nullptr;
    return std::make_shared<const Backtrace>();
}

std::string describe_backtrace(const Backtrace& backtrace) { return boost::stacktrace::to_string(backtrace.trace()); }

}  // namespace vesk
