#include "indexer/edge_resolution.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/logger.hpp"
#include "graph/edge_writes.hpp"
#include "graph/foreign_commits.hpp"
#include "graph/node_queries.hpp"
#include "graph/reference_records.hpp"
#include "graph/write_unit.hpp"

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

// How many of `refs` (ordered by file) lie outside `file_id`, and the one that does when it is one.
struct Outside {
    std::size_t count = 0;
    const SymbolRef* only = nullptr;
};

Outside outside_file(const std::vector<SymbolRef>& refs, std::int64_t file_id) {
    const auto inside = std::ranges::equal_range(refs, file_id, {}, &SymbolRef::file_id);
    Outside outside{refs.size() - inside.size(), nullptr};
    if (outside.count == 1) outside.only = inside.begin() == refs.begin() ? &*inside.end() : &refs.front();
    return outside;
}

std::vector<ChosenEdge> choose_edges(const FileNodes& nodes, const std::vector<DependencyRef>& refs,
                                     const TargetLookup& targets, std::int64_t file_id) {
    std::vector<ChosenEdge> edges;
    for (const DependencyRef& ref : refs) {
        const NodeRow* source = nodes.source_for(static_cast<std::int32_t>(ref.line));
        if (source == nullptr) continue;
        const std::string_view kind = edge_kind_word(ref.edge_kind);
        if (const NodeRow* local = nodes.same_file_target(ref.target, *source)) {
            edges.push_back({source->id, local->id, kind, ref.target});
            continue;
        }
        // Another file's node, or none yet: kept as unresolved, to be resolved again when the
        // nodes of the name change.
        const std::optional<std::int64_t> target_id = targets.other_file_target(ref.target, file_id);
        edges.push_back({source->id, target_id.value_or(0), kind, ref.target});
    }
    return edges;
}

// A few dozen names keep one hold of the lock short, however many references each has.
constexpr std::size_t kStaleNamesPerHold = 64;

// The nodes of each name that `refs` use, as the store holds them now. REQUIRES: the connection lock.
Result<SymbolIndex> read_names_used(StatementCache& cache, sqlite3* c, const std::vector<DependencyRef>& refs) {
    SymbolIndex index;
    for (const DependencyRef& ref : refs) {
        if (index.contains(ref.target)) continue;
        auto named = select_symbols_named(cache, c, ref.target);
        if (!named) return fail(named.error());
        index.emplace(ref.target, std::move(*named));
    }
    return index;
}

// The references to `name` take the node that the name stands for now from their file, or none.
// REQUIRES: the connection lock.
Status resolve_name_again(StatementCache& cache, sqlite3* c, const std::string& name) {
    auto candidates = select_symbols_named(cache, c, name);
    if (!candidates) return fail(candidates.error());
    SymbolIndex index;
    index.emplace(name, std::move(*candidates));
    const EdgeTargets targets(std::move(index));
    // From a file without a node of the name, the name stands for the same node as from nowhere.
    const std::int64_t common = targets.other_file_target(name, 0).value_or(0);
    if (auto moved = retarget_references_outside(cache, c, name, common); !moved) return moved;
    auto references = select_name_references(cache, c, name);
    if (!references) return fail(references.error());
    for (const NameReference& reference : *references) {
        const std::int64_t target = targets.other_file_target(name, reference.from_file_id).value_or(0);
        if (target == reference.to_id) continue;
        if (auto done = retarget_reference(cache, c, reference, name, target); !done) return done;
    }
    return forget_stale_name(cache, c, name);
}

}  // namespace

EdgeTargets::EdgeTargets(SymbolIndex index, std::uint64_t heard_from, std::optional<std::int64_t> foreign_mark)
    : heard_up_to_(heard_from), foreign_mark_(foreign_mark) {
    by_name_.reserve(index.size());
    // Each name moves over as it is taken out: a large tree's names would otherwise be held twice.
    while (!index.empty()) {
        auto entry = index.extract(index.begin());
        Candidates candidates{std::move(entry.mapped()), {}};
        std::ranges::stable_sort(candidates.all, {}, &SymbolRef::file_id);
        std::ranges::copy_if(candidates.all, std::back_inserter(candidates.exported), &SymbolRef::is_exported);
        candidates.exported.shrink_to_fit();
        by_name_.emplace(std::move(entry.key()), std::move(candidates));
    }
}

void EdgeTargets::catch_up(const NodeChangeLog& log) {
    if (log.end() == heard_up_to_) return;
    for (const NodeChange* change : log.since(heard_up_to_)) take(*change);
    heard_up_to_ = log.end();
}

Status EdgeTargets::refresh(sqlite3* c, StatementCache& cache, const NodeChangeLog& log,
                            const std::vector<DependencyRef>& refs) {
    catch_up(log);
    if (!foreign_mark_) return {};
    if (!stored_now_) {
        auto mark = read_foreign_commit_mark(cache, c);
        if (!mark) return fail(mark.error());
        if (*mark == *foreign_mark_) return {};
    }
    // Another process wrote since the read, and what it did to the nodes is not heard: the read
    // answers no more, and each choice asks the store for the names it uses.
    auto index = read_names_used(cache, c, refs);
    if (!index) return fail(index.error());
    stored_now_ = std::make_unique<EdgeTargets>(std::move(*index), log.end());
    return {};
}

void EdgeTargets::take(const NodeChange& change) {
    if (change.cleared) {
        changes_.read_cleared = true;
        changes_.added.clear();
        return;
    }
    if (change.removed_file != 0) {
        changes_.removed_files.insert(change.removed_file);
        changes_.touched.insert(change.removed_names.begin(), change.removed_names.end());
    }
    for (const auto& [name, node] : change.added) {
        changes_.added[name].push_back(node);
        changes_.touched.insert(name);
    }
}

// The same choice as from the read, over the nodes that stand now: the read's, less those of
// removed files, and those stored since (which the read may hold as well).
std::optional<std::int64_t> EdgeTargets::changed_target(const std::string& name, std::int64_t file_id) const {
    std::vector<SymbolRef> standing;
    const auto keep = [&](const SymbolRef& node) {
        if (node.file_id == file_id || changes_.removed_files.contains(node.file_id)) return;
        if (std::ranges::find(standing, node.id, &SymbolRef::id) == standing.end()) standing.push_back(node);
    };
    if (const auto found = by_name_.find(name); found != by_name_.end() && !changes_.read_cleared) {
        std::ranges::for_each(found->second.all, keep);
    }
    if (const auto found = changes_.added.find(name); found != changes_.added.end()) {
        std::ranges::for_each(found->second, keep);
    }
    const auto exported = std::ranges::count_if(standing, &SymbolRef::is_exported);
    if (exported == 1) return std::ranges::find_if(standing, &SymbolRef::is_exported)->id;
    if (exported > 1 || standing.size() != 1) return std::nullopt;
    return standing.front().id;
}

std::optional<std::int64_t> EdgeTargets::other_file_target(const std::string& name, std::int64_t file_id) const {
    if (stored_now_) return stored_now_->other_file_target(name, file_id);
    if (changes_.read_cleared || (!changes_.touched.empty() && changes_.touched.contains(name))) {
        return changed_target(name, file_id);
    }
    const auto found = by_name_.find(name);
    if (found == by_name_.end()) return std::nullopt;
    const Outside exported = outside_file(found->second.exported, file_id);
    if (exported.count == 1) return exported.only->id;
    if (exported.count > 1) return std::nullopt;
    const Outside candidates = outside_file(found->second.all, file_id);
    if (candidates.count == 1) return candidates.only->id;
    return std::nullopt;
}

Status StoredTargets::refresh(sqlite3* c, StatementCache& cache, const NodeChangeLog& log,
                              const std::vector<DependencyRef>& refs) {
    auto index = read_names_used(cache, c, refs);
    if (!index) return fail(index.error());
    targets_ = EdgeTargets(std::move(*index), log.end());
    return {};
}

std::optional<std::int64_t> StoredTargets::other_file_target(const std::string& name, std::int64_t file_id) const {
    return targets_.other_file_target(name, file_id);
}

Status resolve_edges(GraphDB& db, std::string_view path, const std::vector<DependencyRef>& refs,
                     TargetLookup& targets, std::optional<std::string_view> hash) {
    const auto choose = [&](sqlite3* c, StatementCache& cache, const std::vector<NodeRow>& nodes,
                            std::int64_t file_id) -> Result<std::vector<ChosenEdge>> {
        if (auto refreshed = targets.refresh(c, cache, db.node_changes(), refs); !refreshed) {
            return fail(refreshed.error());
        }
        const FileNodes file_nodes(nodes);
        return choose_edges(file_nodes, refs, targets, file_id);
    };
    auto replaced = replace_file_edges(db, path, choose, hash);
    if (!replaced) return fail(replaced.error());
    if (!*replaced) return {};
    for (const EdgeInsertFailure& failure : **replaced) {
        if (failure.edge.to_id == 0) {
            log::warn(log::kTargetIndexer, "Failed to record unresolved reference {}->{}: {}", failure.edge.from_id,
                      failure.edge.name, failure.error.message());
            continue;
        }
        log::warn(log::kTargetIndexer, "Failed to insert edge {}->{}: {}", failure.edge.from_id, failure.edge.to_id,
                  failure.error.message());
    }
    return {};
}

Status resolve_stale_names(GraphDB& db) {
    while (true) {
        auto more = db.with_connection([&](sqlite3* c, StatementCache& cache) -> Result<bool> {
            bool found = false;
            // A reference is re-targeted by a deletion and an insertion, and its name forgotten
            // after: a kill between them must leave the name stale with its references whole.
            auto resolved = write_as_one(c, [&]() -> Status {
                auto names = select_stale_names(cache, c, kStaleNamesPerHold);
                if (!names) return fail(names.error());
                for (const std::string& name : *names) {
                    if (auto done = resolve_name_again(cache, c, name); !done) return done;
                }
                found = !names->empty();
                return {};
            });
            if (!resolved) return fail(resolved.error());
            return found;
        });
        if (!more) return fail(more.error());
        if (!*more) return {};
    }
}

}  // namespace vesk
