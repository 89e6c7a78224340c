#include "workspace/indexed_trees.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "base/fs.hpp"

namespace vesk {

namespace {

std::string canonical_root_of(const std::string& root) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

IndexedTrees::IndexedTrees(std::string workspace_root, const std::vector<std::string>& additional_paths)
    : workspace_root_(std::move(workspace_root)) {
    trees_.push_back({filesystem_root(workspace_root_), canonical_root_of(filesystem_root(workspace_root_))});
    for (const auto& path : additional_paths) {
        trees_.push_back({filesystem_root(path), canonical_root_of(filesystem_root(path))});
    }
}

// The target is resolved and checked before it is opened: opening a device, even without reading
// it, can have effects of its own, and a crafted row may name any of them.
Result<RegularFile> IndexedTrees::open_in(const Tree& tree, std::string_view stored_path) {
    if (tree.canonical_root.empty()) return fail("The tree's root cannot be resolved");
    // C APIs would end the path at the NUL and open another file than the one named.
    if (stored_path.find('\0') != std::string_view::npos) return fail("path contains a NUL byte");
    auto target = resolve_inside(join_path(tree.root, stored_path), tree.canonical_root);
    if (!target) return fail(target.error());
    return RegularFile::open_inside(*target, tree.canonical_root);
}

Result<RegularFile> IndexedTrees::open(std::string_view stored_path) const {
    auto first = open_in(trees_.front(), stored_path);
    if (first) return first;
    for (std::size_t i = 1; i < trees_.size(); ++i) {
        if (auto file = open_in(trees_[i], stored_path)) return file;
    }
    return first;
}

Result<std::string> IndexedTrees::read(std::string_view stored_path) const {
    auto file = open(stored_path);
    if (!file) return fail(file.error());
    return file->read_rest(kMaxStoredFileBytes);
}

}  // namespace vesk
