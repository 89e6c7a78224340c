/*
 * Turns symbol and edge kinds into their stored words by indexing a fixed table with the enum's
 * underlying value.
 */
#include "indexer/symbol.hpp"

namespace vesk {

std::string_view symbol_kind_word(SymbolKind kind) {
    static constexpr std::string_view kWords[] = {
        "function", "class",  "interface", "struct",    "enum",     "type",    "variable",
        "constant", "module", "namespace", "method",    "property", "unknown",
    };
    // A word's position must equal its kind's enum value, and symbol_kind_for_word maps words back
    // the same way.
    return kWords[static_cast<std::size_t>(kind)];
}

std::string_view edge_kind_word(EdgeKind kind) {
    static constexpr std::string_view kWords[] = {"import", "function_call", "type_reference", "inheritance"};
    return kWords[static_cast<std::size_t>(kind)];
}

}  // namespace vesk
