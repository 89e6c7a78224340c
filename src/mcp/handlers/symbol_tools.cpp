#include "mcp/handlers/symbol_tools.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file_read.hpp"
#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "graph/edge_queries.hpp"
#include "graph/file_queries.hpp"
#include "graph/node_queries.hpp"
#include "compress/compression.hpp"
#include "mcp/tool_accounting.hpp"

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

std::optional<std::string> read_source_text(const std::string& path) {
    auto bytes = read_file_bytes(path, kMaxReadBytes);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// [start, end) of the node's lines: from its own line up to the line before the next node of its
// file in line-and-column order (nested nodes count), or to the end of the file for its last node.
std::pair<std::size_t, std::size_t> symbol_line_span(const NodeRow& node, const std::vector<NodeRow>& file_nodes,
                                                     std::size_t line_count) {
    const std::size_t start = line_index(node.line);
    std::size_t end = line_count;
    const auto self = std::find_if(file_nodes.begin(), file_nodes.end(),
                                   [&](const NodeRow& other) { return other.id == node.id; });
    if (self != file_nodes.end() && std::next(self) != file_nodes.end()) {
        end = std::min(line_count, line_index(std::next(self)->line));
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
Result<std::string> build_code_block(GraphDB& db, const std::string& workspace_root, const NodeRow& node,
                                     const std::string& path, CompressionLevel level) {
    const auto source = read_source_text(join_path(workspace_root, path));
    if (!source) return std::string();
    auto file_nodes = get_file_nodes(db, node.file_id);
    if (!file_nodes) return fail(file_nodes.error());
    const std::vector<std::string_view> lines = split_lines(*source);
    const auto [start, end] = symbol_line_span(node, *file_nodes, lines.size());
    if (start >= lines.size()) return std::string();
    const std::string_view key = language_key_of(path);
    return fmt::format("```{}\n{}\n```\n\n", key, compress_content(join_lines(lines, start, end), key, level));
}

std::string joined_names(const std::vector<RelatedNode>& related) {
    std::string names;
    for (const RelatedNode& other : related) {
        if (!names.empty()) names += ", ";
        names += other.node.name;
    }
    return names;
}

Result<std::string> describe_symbol(GraphDB& db, const std::string& workspace_root, const NodeRow& node,
                                    CompressionLevel level) {
    auto path = get_file_path(db, node.file_id);
    if (!path) return fail(path.error());
    std::string text = fmt::format("`{}` L{} ({})\n\n", *path, node.line, node.kind);
    auto code = build_code_block(db, workspace_root, node, *path, level);
    if (!code) return fail(code.error());
    text += *code;
    auto dependencies = get_node_dependencies(db, node.id);
    if (!dependencies) return fail(dependencies.error());
    if (!dependencies->empty()) text += fmt::format("\u2192 {}\n", joined_names(*dependencies));
    auto dependents = get_node_dependents(db, node.id);
    if (!dependents) return fail(dependents.error());
    if (!dependents->empty()) text += fmt::format("\u2190 {}\n", joined_names(*dependents));
    text += "\n---\n\n";
    return text;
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
    for (const NodeRow& node : *nodes) {
        auto section = describe_symbol(db, state.workspace_root, node, level);
        if (!section) return fail(section.error());
        output += *section;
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
