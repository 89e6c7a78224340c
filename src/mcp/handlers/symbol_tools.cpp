#include "mcp/handlers/symbol_tools.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "graph/edge_queries.hpp"
#include "graph/file_queries.hpp"
#include "graph/node_queries.hpp"
#include "compress/compression.hpp"
#include "mcp/reply_size.hpp"
#include "mcp/tool_accounting.hpp"
#include "workspace/indexed_trees.hpp"

namespace vesk {

namespace {

Json symbol_not_found(std::string_view name) { return Json(fmt::format("Symbol '{}' not found.", name)); }

CompressionLevel requested_level(const Json& args) {
    const Json* value = json_member(args, "compression_level");
    if (value == nullptr) return CompressionLevel::Full;
    const auto number = json_integer(*value);
    return number ? to_compression_level(*number) : CompressionLevel::Full;
}

// 0-based index of a 1-based line; line 0 (and anything below) maps to the first line.
std::size_t line_index(std::int32_t line) { return line > 0 ? static_cast<std::size_t>(line) - 1 : 0; }

// The text after the path's last '.', or the whole path when it has none ("Makefile").
std::string_view language_key_of(std::string_view path) {
    const auto dot = path.rfind('.');
    return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// One file of a get_symbol answer, read once however many of its nodes the answer shows: a
// common name may have hundreds of nodes in one generated file of thousands.
struct SymbolFile {
    std::string path;
    std::optional<std::string> text;                             // nothing when unreadable as UTF-8
    std::vector<std::string_view> lines;                         // of text
    std::vector<NodeRow> nodes;                                  // in line-and-column order; read with text
    std::unordered_map<std::int64_t, std::size_t> node_positions;  // node id -> index in nodes
};

// The files of one answer by id, each read the first time one of its nodes asks for it and let
// go once its last node is done, so that the answer holds only the files it still needs.
class SymbolFiles {
public:
    SymbolFiles(GraphDB& db, const IndexedTrees& trees, const std::vector<NodeRow>& nodes) : db_(db), trees_(trees) {
        for (const NodeRow& node : nodes) ++nodes_left_[node.file_id];
    }

    Result<const SymbolFile*> file_of(const NodeRow& node) {
        auto& file = files_[node.file_id];
        if (!file) {
            auto loaded = load(node.file_id);
            if (!loaded) {
                files_.erase(node.file_id);
                return fail(loaded.error());
            }
            file = std::move(*loaded);
        }
        return file.get();
    }

    void done_with(const NodeRow& node) {
        if (--nodes_left_[node.file_id] == 0) files_.erase(node.file_id);
    }

private:
    // Held by pointer: the lines are views of the text, which must not move.
    Result<std::unique_ptr<SymbolFile>> load(std::int64_t file_id) {
        auto path = get_file_path(db_, file_id);
        if (!path) return fail(path.error());
        auto file = std::make_unique<SymbolFile>();
        file->path = std::move(*path);
        auto bytes = trees_.read(file->path);
        if (!bytes || !is_valid_utf8(*bytes)) return file;
        auto nodes = get_file_nodes(db_, file_id);
        if (!nodes) return fail(nodes.error());
        file->text = std::move(*bytes);
        file->lines = split_lines(*file->text);
        file->nodes = std::move(*nodes);
        for (std::size_t i = 0; i < file->nodes.size(); ++i) file->node_positions.emplace(file->nodes[i].id, i);
        return file;
    }

    GraphDB& db_;
    const IndexedTrees& trees_;
    std::unordered_map<std::int64_t, std::unique_ptr<SymbolFile>> files_;
    std::unordered_map<std::int64_t, std::size_t> nodes_left_;  // file id -> nodes not yet described
};

// [start, end) of the node's lines: from its own line up to the line before the next node of its
// file in line-and-column order (nested nodes count), or to the end of the file for its last node.
std::pair<std::size_t, std::size_t> symbol_line_span(const NodeRow& node, const SymbolFile& file) {
    const std::size_t line_count = file.lines.size();
    const std::size_t start = line_index(node.line);
    std::size_t end = line_count;
    const auto self = file.node_positions.find(node.id);
    if (self != file.node_positions.end() && self->second + 1 < file.nodes.size()) {
        end = std::min(line_count, line_index(file.nodes[self->second + 1].line));
    }
    return {start, std::max(start, end)};
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t start, std::size_t end) {
    std::string text;
    for (std::size_t i = start; i < end; ++i) {
        if (i > start) text += '\n';
        text += lines[i];
    }
    return text;
}

// The fenced, compressed source lines of the node, or nothing when its file cannot be read as
// UTF-8 or has shrunk below the node's line since it was indexed.
std::string build_code_block(const SymbolFile& file, const NodeRow& node, CompressionLevel level) {
    if (!file.text) return std::string();
    const auto [start, end] = symbol_line_span(node, file);
    if (start >= file.lines.size()) return std::string();
    const std::string_view key = language_key_of(file.path);
    return fmt::format("```{}\n{}\n```\n\n", key, compress_content(join_lines(file.lines, start, end), key, level));
}

std::string section_head(std::string_view path, const NodeRow& node) {
    return fmt::format("`{}` L{} ({})\n\n", path, node.line, node.kind);
}

constexpr std::string_view kSectionEnd = "\n---\n\n";

std::string joined_names(const std::vector<RelatedNode>& related) {
    std::string names;
    for (const RelatedNode& other : related) {
        if (!names.empty()) names += ", ";
        names += other.node.name;
    }
    return names;
}

Result<std::string> describe_symbol(GraphDB& db, SymbolFiles& files, const NodeRow& node, CompressionLevel level) {
    auto file = files.file_of(node);
    if (!file) return fail(file.error());
    std::string text = section_head((*file)->path, node);
    text += build_code_block(**file, node, level);
    auto dependencies = get_node_dependencies(db, node.id);
    if (!dependencies) return fail(dependencies.error());
    if (!dependencies->empty()) text += fmt::format("\u2192 {}\n", joined_names(*dependencies));
    auto dependents = get_node_dependents(db, node.id);
    if (!dependents) return fail(dependents.error());
    if (!dependents->empty()) text += fmt::format("\u2190 {}\n", joined_names(*dependents));
    text += kSectionEnd;
    return text;
}

// What the answer holds whatever its files and edges: its title and each node's head and end.
// A name defined hundreds of thousands of times is refused from this alone, before any source is
// read or any edge asked for.
Result<std::size_t> least_answer_bytes(GraphDB& db, std::string_view title, const std::vector<NodeRow>& nodes) {
    std::unordered_map<std::int64_t, std::string> paths;
    std::size_t bytes = title.size();
    for (const NodeRow& node : nodes) {
        auto known = paths.find(node.file_id);
        if (known == paths.end()) {
            auto path = get_file_path(db, node.file_id);
            if (!path) return fail(path.error());
            known = paths.emplace(node.file_id, std::move(*path)).first;
        }
        bytes += section_head(known->second, node).size() + kSectionEnd.size();
        if (bytes >= kMaxReplyLineBytes) break;
    }
    return bytes;
}

std::string format_related_line(bool outgoing, const RelatedNode& other, std::string_view path) {
    if (outgoing) {
        return fmt::format("- Depends on `{}` ({}) via `{}` in `{}`\n", other.node.name, other.node.kind,
                           other.edge_kind, path);
    }
    return fmt::format("- Depended on by `{}` ({}) via `{}` in `{}`\n", other.node.name, other.node.kind,
                       other.edge_kind, path);
}

Result<std::string> describe_dependencies(GraphDB& db, const NodeRow& node, bool outgoing) {
    auto path = get_file_path(db, node.file_id);
    if (!path) return fail(path.error());
    std::string text = fmt::format("## Symbol `{}` in `{}`\n", node.name, *path);
    auto related = outgoing ? get_node_dependencies(db, node.id) : get_node_dependents(db, node.id);
    if (!related) return fail(related.error());
    if (related->empty()) return text + (outgoing ? "No outgoing dependencies.\n\n" : "No incoming dependencies.\n\n");
    for (const RelatedNode& other : *related) {
        auto other_path = get_file_path(db, other.node.file_id);
        if (!other_path) return fail(other_path.error());
        text += format_related_line(outgoing, other, *other_path);
    }
    return text + "\n";
}

std::string format_summary_row(const NodeRow& node) {
    return fmt::format("| {} | `{}` | {} | {} | {} | `{}` |\n", node.line, node.name, node.kind,
                       node.is_exported != 0 ? "Yes" : "No", node.scope.value_or("-"), node.signature.value_or("-"));
}

}  // namespace

Result<Json> handle_get_symbol(AppState& state, const Json& args) {
    auto name = json_string_member(args, "name");
    if (!name) return fail("Missing 'name' parameter");
    const CompressionLevel level = requested_level(args);
    GraphDB& db = *state.db;

    std::optional<std::int64_t> file_id;
    if (auto file_path = json_string_member(args, "file_path")) {
        auto found = get_file_id(db, *file_path);
        if (!found) return fail(found.error());
        file_id = *found;
    }
    auto nodes = find_nodes_by_name(db, *name, file_id);
    if (!nodes) return fail(nodes.error());
    if (nodes->empty()) return symbol_not_found(*name);

    std::string output = fmt::format("## {}\n\n", *name);
    // Escaping and the reply's envelope only add to the text: past the limit, it is refused whatever follows.
    auto least = least_answer_bytes(db, output, *nodes);
    if (!least) return fail(least.error());
    if (*least >= kMaxReplyLineBytes) return fail(reply_too_large_message_at("get_symbol", *least));
    const IndexedTrees trees = state.indexed_trees();
    SymbolFiles files(db, trees, *nodes);
    for (const NodeRow& node : *nodes) {
        auto section = describe_symbol(db, files, node, level);
        if (!section) return fail(section.error());
        output += *section;
        files.done_with(node);
        if (output.size() >= kMaxReplyLineBytes) return fail(reply_too_large_message_at("get_symbol", output.size()));
    }
    account_output(db, "get_symbol", output);
    return Json(std::move(output));
}

Result<Json> handle_get_dependencies(AppState& state, const Json& args) {
    auto name = json_string_member(args, "name");
    if (!name) return fail("Missing 'name' parameter");
    auto direction = json_string_member(args, "direction");
    if (!direction) return fail("Missing 'direction' parameter");
    const bool outgoing = *direction == "out";
    if (!outgoing && *direction != "in") return fail("Invalid direction: '{}'. Must be 'in' or 'out'", *direction);
    GraphDB& db = *state.db;

    auto nodes = find_nodes_by_name(db, *name);
    if (!nodes) return fail(nodes.error());
    if (nodes->empty()) return symbol_not_found(*name);

    std::string output = fmt::format("# Dependencies for `{}` (direction: {})\n\n", *name, *direction);
    for (const NodeRow& node : *nodes) {
        auto section = describe_dependencies(db, node, outgoing);
        if (!section) return fail(section.error());
        output += *section;
    }
    account_output(db, "get_dependencies", output);
    return Json(std::move(output));
}

Result<Json> handle_get_file_summary(AppState& state, const Json& args) {
    auto file_path = json_string_member(args, "file_path");
    if (!file_path) return fail("Missing 'file_path' parameter");
    std::string lookup_path = *file_path;
    std::replace(lookup_path.begin(), lookup_path.end(), '\\', '/');
    GraphDB& db = *state.db;

    auto file_id = get_file_id(db, lookup_path);
    if (!file_id) return fail(file_id.error());
    if (!*file_id) return Json(fmt::format("File '{}' not found in index.", *file_path));
    auto nodes = get_file_nodes(db, **file_id);
    if (!nodes) return fail(nodes.error());

    std::string output = fmt::format("# File Summary: `{}`\n\n", *file_path);
    output += "| Line | Symbol Name | Kind | Exported | Scope | Signature |\n";
    output += "| --- | --- | --- | --- | --- | --- |\n";
    for (const NodeRow& node : *nodes) output += format_summary_row(node);
    account_output(db, "get_file_summary", output);
    return Json(std::move(output));
}

}  // namespace vesk
