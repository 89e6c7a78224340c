#pragma once

#include <string_view>

namespace vesk {

// The release version, taken from the project() call of the build (VESK_VERSION).
inline constexpr std::string_view kDaemonVersion = VESK_VERSION;

}  // namespace vesk
