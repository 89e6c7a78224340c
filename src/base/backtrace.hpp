#pragma once

#include <memory>
#include <string>

namespace vesk {

// The call stack at one moment, kept as return addresses; names and source lines are looked up
// only when it is written out.
class Backtrace;

// The stack of the caller when capture is switched on (the environment variable VESK_BACKTRACE
// holds "1", read once per process); nullptr otherwise, at no cost beyond that first look.
std::shared_ptr<const Backtrace> capture_backtrace();

// One line per frame, innermost first: its number, the function and, where the debug information
// tells, the source file and line.
std::string describe_backtrace(const Backtrace& backtrace);

}  // namespace vesk
