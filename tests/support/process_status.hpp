#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vesk::testing {

// One field of /proc/<pid>/status, in bytes ("VmHWM", "VmSize"); 0 when it cannot be read.
std::size_t status_bytes(pid_t pid, const std::string& field);

}  // namespace vesk::testing
