#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

enum class SymbolKind : std::uint8_t {
    Function = 0,
    Class = 1,
    Interface = 2,
    Struct = 3,
    Enum = 4,
    Type = 5,
    Variable = 6,
    Constant = 7,
    Module = 8,
    Namespace = 9,
    Method = 10,
    Property = 11,
    Unknown = 12,
};

// The word stored in nodes.kind.
constexpr std::string_view symbol_kind_word(SymbolKind kind) {
    constexpr std::string_view kWords[] = {
        "function", "class",  "interface", "struct", "enum",     "type",    "variable",
        "constant", "module", "namespace", "method", "property", "unknown",
    };
    return kWords[static_cast<std::size_t>(kind)];
}

// One extracted symbol; a reader returns them in the order their nodes rows are inserted.
// end_line and end_col serve the readers and are not stored.
struct Symbol {
    std::string name;
    std::optional<std::string> signature;
    std::optional<std::string> scope;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_col = 0;
    bool is_exported = false;
    SymbolKind kind = SymbolKind::Unknown;

    bool operator==(const Symbol&) const = default;
};

// A document outline symbol: exported, at column 1 of `line`, starting and ending there.
inline Symbol make_outline_symbol(std::string name, std::optional<std::string> signature, std::uint32_t line,
                                  SymbolKind kind = SymbolKind::Module) {
    return Symbol{.name = std::move(name),
                  .signature = std::move(signature),
                  .scope = std::nullopt,
                  .line = line,
                  .col = 1,
                  .end_line = line,
                  .end_col = 1,
                  .is_exported = true,
                  .kind = kind};
}

enum class EdgeKind : std::uint8_t {
    Import = 0,
    FunctionCall = 1,
    TypeReference = 2,
    Inheritance = 3,
};

// The word stored in edges.kind.
constexpr std::string_view edge_kind_word(EdgeKind kind) {
    constexpr std::string_view kWords[] = {"import", "function_call", "type_reference", "inheritance"};
    return kWords[static_cast<std::size_t>(kind)];
}

// One unresolved reference found in a source line.
struct DependencyRef {
    std::string target;
    std::uint32_t line = 0;
    EdgeKind edge_kind = EdgeKind::Import;

    bool operator==(const DependencyRef&) const = default;
};

// One file found by a walk.
struct FileEntry {
    std::string path;  // relative to the walked root, '/' separators
    std::string hash;  // SHA-256, 64 lower-case hex digits
    std::string language;

    bool operator==(const FileEntry&) const = default;
};

}  // namespace vesk
