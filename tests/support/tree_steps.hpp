#pragma once

#include <filesystem>

#include "support/temp_workspace.hpp"

namespace vesk::testing {

// One thing that happens to a workspace or its index, in the order a user's editor, git and the
// host make them: the tree changes, a restart, or a request naming a file.
struct TreeStep {
    enum class Op { Write, Delete, Rename, Restart, IndexFile, RemoveFile };
    Op op;
    const char* path;
    const char* text = "";  // Write: the content; Rename: the new path
};

inline TreeStep write(const char* path, const char* text) { return {TreeStep::Op::Write, path, text}; }
inline TreeStep erase(const char* path) { return {TreeStep::Op::Delete, path}; }
inline TreeStep rename(const char* from, const char* to) { return {TreeStep::Op::Rename, from, to}; }
inline TreeStep restart() { return {TreeStep::Op::Restart, ""}; }
inline TreeStep index_file(const char* path) { return {TreeStep::Op::IndexFile, path}; }
inline TreeStep remove_file(const char* path) { return {TreeStep::Op::RemoveFile, path}; }

// Carries out a step that changes the tree; returns false, doing nothing, for one that the index
// takes (a restart or a request).
inline bool change_tree(const TempWorkspace& workspace, const TreeStep& step) {
    const std::filesystem::path root = workspace.path();
    switch (step.op) {
        case TreeStep::Op::Write: workspace.write(step.path, step.text); return true;
        case TreeStep::Op::Delete: std::filesystem::remove(root / step.path); return true;
        case TreeStep::Op::Rename: std::filesystem::rename(root / step.path, root / step.text); return true;
        default: return false;
    }
}

}  // namespace vesk::testing
