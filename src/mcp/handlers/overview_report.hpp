#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "graph/node_queries.hpp"
#include "graph/rows.hpp"
#include "mcp/reply_size.hpp"

namespace vesk {

// The files in path order, each with its number of nodes (0 for a file without nodes).
using CountedFiles = std::vector<std::pair<FileRow, std::int64_t>>;

// What the project overview reports, as read from the store.
struct OverviewInputs {
    IndexCounts counts;
    CountedFiles files;
    std::vector<ExportedSymbol> exported;  // by path, then name
};

// The list_indexed_files answer. When the whole answer does not fit `room`, `files` stops where
// it fits and `files_left_out` says how many files were left out; `languages` and the totals still
// count every file. When not even the answer without any file fits, that answer is returned.
Json build_indexed_files_list(const CountedFiles& files, const ReplyRoom& room);

// The get_project_overview report. When the whole report does not fit `room`, its two long lists,
// the files table and then the exported symbols, stop where it fits, and each list that stopped
// early ends with a line saying how many of its entries were left out. When not even the report
// without any entry fits, that report is returned, for the server to refuse.
std::string build_project_overview(const OverviewInputs& inputs, const ReplyRoom& room);

}  // namespace vesk
