#include "mcp/handlers/overview_report.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vesk {

namespace {

constexpr std::size_t kTopFileCount = 10;

// The most entries kept, from `first` to below `beyond`, with which `fits` holds, found by
// halving: within the range an answer grows with every entry kept, by far more than its left-out
// count shrinks. `first` when no more fit; REQUIRES: `first` is below `beyond` or equal to it.
std::size_t most_entries_that_fit(std::size_t first, std::size_t beyond, const std::function<bool(std::size_t)>& fits) {
    std::size_t fitting = first;
    while (beyond - fitting > 1) {
        const std::size_t middle = fitting + (beyond - fitting) / 2;
        if (fits(middle)) {
            fitting = middle;
        } else {
            beyond = middle;
        }
    }
    return fitting;
}

// Sums of the bytes the first 0, 1, ... n pieces take on the line.
class PrefixBytes {
public:
    void add(std::size_t bytes) { sums_.push_back(sums_.back() + bytes); }
    std::size_t of(std::size_t count) const { return sums_[count]; }

private:
    std::vector<std::size_t> sums_{0};
};

// Language name -> number of files, in ascending name order.
std::map<std::string, std::uint64_t> count_languages(const CountedFiles& files) {
    std::map<std::string, std::uint64_t> languages;
    for (const auto& [file, symbols] : files) ++languages[file.language];
    return languages;
}

Json file_entry(const FileRow& file, std::int64_t symbols) {
    Json entry = Json::object();
    entry["language"] = file.language;
    entry["path"] = file.path;
    entry["symbols"] = symbols;
    return entry;
}

Json indexed_files_list(const CountedFiles& files) {
    Json entries = Json::array();
    std::int64_t total_symbols = 0;
    for (const auto& [file, symbols] : files) {
        total_symbols += symbols;
        entries.push_back(file_entry(file, symbols));
    }
    Json languages = Json::object();
    for (const auto& [language, count] : count_languages(files)) languages[language] = count;

    Json result = Json::object();
    result["files"] = std::move(entries);
    result["languages"] = std::move(languages);
    result["total_files"] = static_cast<std::uint64_t>(files.size());
    result["total_symbols"] = total_symbols;
    return result;
}

// Keeps the first `kept` entries of `files` and says how many went.
void cut_files_list(Json& list, std::size_t kept) {
    Json& files = list["files"];
    const std::size_t left_out = files.size() - kept;
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(kept), files.end());
    list["files_left_out"] = static_cast<std::uint64_t>(left_out);
}

Json shortened_files_list(Json list, const ReplyRoom& room) {
    const Json& files = list["files"];
    PrefixBytes entry_bytes;
    for (const Json& entry : files) entry_bytes.add(room.piece_bytes(dump_json(entry)));
    Json skeleton = list;
    cut_files_list(skeleton, 0);
    Json& left_out = skeleton["files_left_out"];
    const std::size_t separator_bytes = room.piece_bytes(",");
    const auto fits = [&](std::size_t kept) {
        left_out = static_cast<std::uint64_t>(files.size() - kept);
        const std::size_t separators = kept > 0 ? kept - 1 : 0;
        return room.fits_shortened(room.piece_bytes(dump_json(skeleton)) + entry_bytes.of(kept) +
                                   separators * separator_bytes);
    };
    cut_files_list(list, most_entries_that_fit(0, files.size(), fits));
    return list;
}

// The report, and where its entries end so that it can be cut after any of them: the rows of the
// files table, then the exported symbols (each with the heading of its file when it opens one).
struct OverviewText {
    std::string text;
    std::size_t file_rows_begin = 0;
    std::size_t file_rows_end = 0;
    std::size_t symbols_begin = 0;
    std::vector<std::size_t> file_row_ends;
    std::vector<std::size_t> symbol_ends;

    std::size_t entries() const { return file_row_ends.size() + symbol_ends.size(); }

    // The end of the text that holds the first `kept` entries: once every file row is kept, the
    // exported symbols' heading too.
    std::size_t end_after(std::size_t kept) const {
        const std::size_t rows = file_row_ends.size();
        if (kept == rows) return symbols_begin;
        if (kept < rows) return kept == 0 ? file_rows_begin : file_row_ends[kept - 1];
        return symbol_ends[kept - rows - 1];
    }
};

void append_statistics(std::string& text, const IndexCounts& counts) {
    text += "# Project Overview\n\n";
    text += "## Project Statistics\n";
    text += fmt::format("- **Total Files**: {}\n", counts.files);
    text += fmt::format("- **Total Symbols (Nodes)**: {}\n", counts.nodes);
    text += fmt::format("- **Total Dependencies (Edges)**: {}\n\n", counts.edges);
}

// Largest file count first; languages with equal counts stay in ascending name order.
void append_language_distribution(std::string& text, const CountedFiles& files) {
    const auto counted = count_languages(files);
    std::vector<std::pair<std::string, std::uint64_t>> languages(counted.begin(), counted.end());
    std::stable_sort(languages.begin(), languages.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    text += "## Language Distribution\n";
    for (const auto& [language, count] : languages) text += fmt::format("- **{}**: {} files\n", language, count);
    text += "\n";
}

// Most symbols first; equal counts stay in path order.
void append_top_files(std::string& text, const CountedFiles& files) {
    std::vector<const CountedFiles::value_type*> ranked;
    ranked.reserve(files.size());
    for (const auto& entry : files) ranked.push_back(&entry);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto* a, const auto* b) { return a->second > b->second; });
    ranked.resize(std::min(ranked.size(), kTopFileCount));
    text += "## Top Files by Symbol Count\n";
    text += "| File | Symbols |\n";
    text += "| --- | --- |\n";
    for (const auto* entry : ranked) text += fmt::format("| `{}` | {} |\n", entry->first.path, entry->second);
    text += "\n";
}

void append_files_breakdown(OverviewText& report, const CountedFiles& files) {
    std::string& text = report.text;
    text += "## Files Breakdown\n";
    text += "| File Path | Language | Symbols Count |\n";
    text += "| --- | --- | --- |\n";
    report.file_rows_begin = text.size();
    for (const auto& [file, symbols] : files) {
        text += fmt::format("| `{}` | {} | {} |\n", file.path, file.language, symbols);
        report.file_row_ends.push_back(text.size());
    }
    report.file_rows_end = text.size();
    text += "\n";
}

void append_exported_symbols(OverviewText& report, const std::vector<ExportedSymbol>& exported) {
    std::string& text = report.text;
    text += "## Exported Symbols by File\n";
    report.symbols_begin = text.size();
    if (exported.empty()) {
        text += "No exported symbols indexed.\n";
        return;
    }
    std::string current_path;
    for (const ExportedSymbol& symbol : exported) {
        if (symbol.path != current_path) {
            text += fmt::format("\n### `{}`\n", symbol.path);
            current_path = symbol.path;
        }
        const NodeRow& node = symbol.node;
        const std::string signature = node.signature ? fmt::format(" `{}`", *node.signature) : "";
        text += fmt::format("- `{}` ({}){}\n", node.name, node.kind, signature);
        report.symbol_ends.push_back(text.size());
    }
}

OverviewText overview_text(const OverviewInputs& inputs) {
    OverviewText report;
    append_statistics(report.text, inputs.counts);
    append_language_distribution(report.text, inputs.files);
    append_top_files(report.text, inputs.files);
    append_files_breakdown(report, inputs.files);
    append_exported_symbols(report, inputs.exported);
    return report;
}

// A list that stopped early ends with an empty line and this one.
std::string left_out_line(std::size_t count, std::string_view entries) {
    return fmt::format("\n{} more {} left out to keep the reply within its size limit.\n", count, entries);
}

// What follows the first `kept` entries of a report cut there.
std::string overview_tail(const OverviewText& report, std::size_t kept) {
    const std::size_t rows = report.file_row_ends.size();
    const std::size_t symbols = report.symbol_ends.size();
    if (kept >= rows) return left_out_line(symbols - (kept - rows), "exported symbols");
    std::string tail = left_out_line(rows - kept, "files");
    // The table's own empty line and the exported symbols' heading.
    tail.append(report.text, report.file_rows_end, report.symbols_begin - report.file_rows_end);
    if (symbols == 0) {
        tail.append(report.text, report.symbols_begin);
    } else {
        tail += left_out_line(symbols, "exported symbols");
    }
    return tail;
}

std::string shortened_overview(const OverviewText& report, const ReplyRoom& room) {
    PrefixBytes kept_bytes;
    std::size_t end = report.end_after(0);
    const std::size_t head_bytes = room.piece_bytes(std::string_view(report.text).substr(0, end));
    for (std::size_t kept = 1; kept <= report.entries(); ++kept) {
        const std::size_t next_end = report.end_after(kept);
        kept_bytes.add(room.piece_bytes(std::string_view(report.text).substr(end, next_end - end)));
        end = next_end;
    }
    const auto fits = [&](std::size_t kept) {
        return room.fits_shortened(head_bytes + kept_bytes.of(kept) + room.piece_bytes(overview_tail(report, kept)));
    };
    // Keeping the last file row drops the files' left-out line, which may be the longer: the
    // reports that keep every row are searched on their own.
    const std::size_t rows = report.file_row_ends.size();
    const bool every_row_fits = rows < report.entries() && fits(rows);
    const std::size_t kept = every_row_fits ? most_entries_that_fit(rows, report.entries(), fits)
                                            : most_entries_that_fit(0, rows, fits);
    return report.text.substr(0, report.end_after(kept)) + overview_tail(report, kept);
}

}  // namespace

Json build_indexed_files_list(const CountedFiles& files, const ReplyRoom& room) {
    Json list = indexed_files_list(files);
    if (room.fits_whole(dump_json(list))) return list;
    return shortened_files_list(std::move(list), room);
}

std::string build_project_overview(const OverviewInputs& inputs, const ReplyRoom& room) {
    OverviewText report = overview_text(inputs);
    if (report.entries() == 0 || room.fits_whole(report.text)) return std::move(report.text);
    return shortened_overview(report, room);
}

}  // namespace vesk
