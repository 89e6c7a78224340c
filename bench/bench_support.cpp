/*
 * Helpers shared by the benchmarks: writing generated files together with the folders above them,
 * timing a callable over several runs and taking the median, and making a fresh empty folder under
 * the system temporary folder.
 */
#include "bench_support.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

namespace vesk::bench {

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

double median_ms(int repetitions, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Needs at least one repetition, since an empty vector has no middle element; with 25 sorted
    // times the median is index 12, and with an even count, such as 4, it is the upper middle
    // value at index 2.
    return times[times.size() / 2];
}

std::optional<std::filesystem::path> make_scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so afterwards pattern holds
    // the name of the folder it made.
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return std::filesystem::path(pattern);
}

}  // namespace vesk::bench
