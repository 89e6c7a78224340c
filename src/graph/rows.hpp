#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk {

struct FileRow {
    std::int64_t id = 0;
    std::string path;
    std::string language;
    bool operator==(const FileRow&) const = default;
};

// One nodes row. is_exported is non-zero when exported; an unreadable value reads as 0.
struct NodeRow {
    std::int64_t id = 0;
    std::int64_t file_id = 0;
    std::string name;
    std::string kind;
    std::int32_t line = 0;
    std::int32_t col = 0;
    std::optional<std::string> scope;
    std::int32_t is_exported = 0;
    std::optional<std::string> signature;
    bool operator==(const NodeRow&) const = default;
};

struct SymbolHit {
    std::string path;
    std::string name;
    std::string kind;
    std::int32_t line = 0;
    bool operator==(const SymbolHit&) const = default;
};

struct SymbolRef {
    std::int64_t id = 0;
    std::int64_t file_id = 0;
    bool is_exported = false;
    bool operator==(const SymbolRef&) const = default;
};

// Symbol name -> every node with that name, in the order the rows were read.
using SymbolIndex = std::unordered_map<std::string, std::vector<SymbolRef>>;

// A node together with the kind of the edge that links it.
struct RelatedNode {
    NodeRow node;
    std::string edge_kind;
    bool operator==(const RelatedNode&) const = default;
};

// A stored file that has edges into the nodes of a file about to be replaced.
struct DependentFile {
    std::string path;
    std::string hash;  // its stored hash before it was marked
    std::string language;

    bool operator==(const DependentFile&) const = default;
};

struct TokenStats {
    std::int64_t tokens_sent = 0;
    std::int64_t tokens_saved = 0;
    std::int64_t queries_count = 0;
    bool operator==(const TokenStats&) const = default;
};

struct IndexCounts {
    std::int64_t files = 0;
    std::int64_t nodes = 0;
    std::int64_t edges = 0;
    bool operator==(const IndexCounts&) const = default;
};

}  // namespace vesk
