#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk {

// Files above this size are left out of a whole-tree walk.
inline constexpr std::uint64_t kMaxFileSize = 5'242'880;

// The settings of one walk of one tree.
struct WalkConfig {
    std::filesystem::path root;              // the tree's root as configured, e.g. "."
    std::vector<std::string> exclude_dirs;   // entry names skipped at any depth, directories and files alike
    std::filesystem::path ignore_file;       // <root>/.vesk/ignore; used only when it exists
    std::uint64_t max_file_size = kMaxFileSize;
    std::size_t hash_workers = 1;            // threads that hash the files found
};

}  // namespace vesk
