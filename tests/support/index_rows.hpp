#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

// Every row of an index written without its ids, sorted: each file with its hash, language and
// size; each node with its file, kind, place, scope, export and signature; each edge and each
// reference that found no target by the path, name, kind and line of the nodes at its ends. Two
// indexes hold the same content exactly when they give the same rows.
std::vector<std::string> index_rows(const std::filesystem::path& database);

// The rows only one side holds, each marked "- " (only in `left`) or "+ " (only in `right`), in
// row order; empty when the two are the same.
std::vector<std::string> row_differences(const std::vector<std::string>& left, const std::vector<std::string>& right);

}  // namespace vesk::testing
