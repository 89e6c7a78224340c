#pragma once

#include <filesystem>
#include <string>

namespace vesk::testing {

// What an index holds, row for row, without its ids: every file with its hash and all of its
// nodes, and every edge by the names and files at its ends. Two runs that built the same index
// give the same text.
std::string index_content(const std::filesystem::path& database);

}  // namespace vesk::testing
