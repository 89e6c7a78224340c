#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the in-process benchmarks share: writing a generated tree, timing a call, and a scratch
// folder of their own.
namespace vesk::bench {

// Writes `content` to `path`, making the folders above it.
void write_file(const std::filesystem::path& path, const std::string& content);

// The median wall time of `repetitions` runs of `work`, in milliseconds.
double median_ms(int repetitions, const std::function<void()>& work);

// A new empty folder under the system's temporary folder; nullopt when none can be made.
std::optional<std::filesystem::path> make_scratch_folder();

}  // namespace vesk::bench
