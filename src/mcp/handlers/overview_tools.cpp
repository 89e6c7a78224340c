#include "mcp/handlers/overview_tools.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "graph/counters.hpp"
#include "graph/file_queries.hpp"
#include "graph/node_queries.hpp"
#include "mcp/tool_accounting.hpp"

namespace vesk {

namespace {

constexpr std::size_t kTopFileCount = 10;

// The files in path order, each with its number of nodes (0 for a file without nodes).
using CountedFiles = std::vector<std::pair<FileRow, std::int64_t>>;

CountedFiles count_symbols(std::vector<FileRow> files, const SymbolCounts& counts) {
    CountedFiles counted;
    counted.reserve(files.size());
    for (FileRow& file : files) {
        const auto found = counts.find(file.id);
        const std::int64_t count = found == counts.end() ? 0 : found->second;
        counted.emplace_back(std::move(file), count);
    }
    return counted;
}

Result<CountedFiles> read_counted_files(GraphDB& db) {
    auto files = get_all_files(db);
    if (!files) return fail(files.error());
    auto counts = get_symbol_counts(db);
    if (!counts) return fail(counts.error());
    return count_symbols(std::move(*files), *counts);
}

// Language name -> number of files, in ascending name order.
std::map<std::string, std::uint64_t> count_languages(const CountedFiles& files) {
    std::map<std::string, std::uint64_t> languages;
    for (const auto& [file, symbols] : files) ++languages[file.language];
    return languages;
}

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

void append_files_breakdown(std::string& text, const CountedFiles& files) {
    text += "## Files Breakdown\n";
    text += "| File Path | Language | Symbols Count |\n";
    text += "| --- | --- | --- |\n";
    for (const auto& [file, symbols] : files) {
        text += fmt::format("| `{}` | {} | {} |\n", file.path, file.language, symbols);
    }
    text += "\n";
}

void append_exported_symbols(std::string& text, const std::vector<ExportedSymbol>& exported) {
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
    }
}

}  // namespace

Result<Json> handle_list_indexed_files(AppState& state) {
    auto files = read_counted_files(*state.db);
    if (!files) return fail(files.error());

    Json entries = Json::array();
    std::int64_t total_symbols = 0;
    for (const auto& [file, symbols] : *files) {
        total_symbols += symbols;
        Json entry = Json::object();
        entry["language"] = file.language;
        entry["path"] = file.path;
        entry["symbols"] = symbols;
        entries.push_back(std::move(entry));
    }
    Json languages = Json::object();
    for (const auto& [language, count] : count_languages(*files)) languages[language] = count;

    Json result = Json::object();
    result["files"] = std::move(entries);
    result["languages"] = std::move(languages);
    result["total_files"] = static_cast<std::uint64_t>(files->size());
    result["total_symbols"] = total_symbols;
    return result;
}

Result<Json> handle_get_project_overview(AppState& state) {
    GraphDB& db = *state.db;
    auto counts = get_index_counts(db);
    if (!counts) return fail(counts.error());
    auto files = read_counted_files(db);
    if (!files) return fail(files.error());

    std::string text;
    append_statistics(text, *counts);
    append_language_distribution(text, *files);
    append_top_files(text, *files);
    append_files_breakdown(text, *files);
    text += "## Exported Symbols by File\n";
    auto exported = get_exported_symbols(db);
    if (!exported) return fail(exported.error());
    append_exported_symbols(text, *exported);

    account_output(db, "get_project_overview", text);
    return Json(std::move(text));
}

}  // namespace vesk
