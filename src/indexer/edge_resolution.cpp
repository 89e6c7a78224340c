#include "indexer/edge_resolution.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/logger.hpp"
#include "graph/edge_writes.hpp"

namespace vesk {

namespace {

// The file's nodes, in line-then-column order, with a by-name lookup that keeps that order.
class FileNodes {
public:
    explicit FileNodes(const std::vector<NodeRow>& nodes) : nodes_(nodes) {
        for (const NodeRow& node : nodes_) by_name_[node.name].push_back(&node);
    }
    FileNodes(const FileNodes&) = delete;
    FileNodes& operator=(const FileNodes&) = delete;

    // The first node on the greatest line not above `line`, or nullptr when every node lies below.
    const NodeRow* source_for(std::int32_t line) const {
        const auto above = std::ranges::upper_bound(nodes_, line, {}, &NodeRow::line);
        if (above == nodes_.begin()) return nullptr;
        return &*std::ranges::lower_bound(nodes_.begin(), above, std::prev(above)->line, {}, &NodeRow::line);
    }

    // The first node named `name` other than `source`, or nullptr.
    const NodeRow* same_file_target(const std::string& name, const NodeRow& source) const {
        const auto found = by_name_.find(name);
        if (found == by_name_.end()) return nullptr;
        const auto target = std::ranges::find_if(found->second, [&](const NodeRow* n) { return n->id != source.id; });
        return target == found->second.end() ? nullptr : *target;
    }

private:
    const std::vector<NodeRow>& nodes_;
    std::unordered_map<std::string, std::vector<const NodeRow*>> by_name_;
};

// The node of another file that `name` stands for: the one exported candidate, else the one
// candidate when none is exported; none when the choice is ambiguous.
std::optional<std::int64_t> other_file_target(const SymbolIndex& index, const std::string& name, std::int64_t file_id) {
    const auto found = index.find(name);
    if (found == index.end()) return std::nullopt;
    std::optional<std::int64_t> only_candidate, only_exported;
    int candidates = 0, exported = 0;
    for (const SymbolRef& ref : found->second) {
        if (ref.file_id == file_id) continue;
        if (++candidates == 1) only_candidate = ref.id;
        if (ref.is_exported && ++exported == 1) only_exported = ref.id;
    }
    if (exported == 1) return only_exported;
    if (exported == 0 && candidates == 1) return only_candidate;
    return std::nullopt;
}

std::vector<ChosenEdge> choose_edges(const FileNodes& nodes, const std::vector<DependencyRef>& refs, const SymbolIndex& index,
                               std::int64_t file_id) {
    std::vector<ChosenEdge> edges;
    for (const DependencyRef& ref : refs) {
        const NodeRow* source = nodes.source_for(static_cast<std::int32_t>(ref.line));
        if (source == nullptr) continue;
        std::optional<std::int64_t> target_id;
        if (const NodeRow* local = nodes.same_file_target(ref.target, *source)) {
            target_id = local->id;
        } else {
            target_id = other_file_target(index, ref.target, file_id);
        }
        if (!target_id || *target_id == source->id) continue;
        edges.push_back({source->id, *target_id, edge_kind_word(ref.edge_kind)});
    }
    return edges;
}

}  // namespace

Status resolve_edges(GraphDB& db, std::string_view path, const std::vector<DependencyRef>& refs,
                     const SymbolIndex& index) {
    const auto choose = [&](const std::vector<NodeRow>& nodes, std::int64_t file_id) {
        const FileNodes file_nodes(nodes);
        return choose_edges(file_nodes, refs, index, file_id);
    };
    auto replaced = replace_file_edges(db, path, choose);
    if (!replaced) return fail(replaced.error());
    if (!*replaced) return {};
    for (const EdgeInsertFailure& failure : **replaced) {
        log::warn(log::kTargetIndexer, "Failed to insert edge {}->{}: {}", failure.edge.from_id, failure.edge.to_id,
                  failure.error.message());
    }
    return {};
}

}  // namespace vesk
