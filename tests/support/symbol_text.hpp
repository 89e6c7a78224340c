#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "graph/symbol.hpp"

namespace vesk::testing {

// One symbol on one line, for golden comparisons:
// "module Title @1:2-1:7 = «summary»", with " in scope" and " (local)" when they apply.
inline std::string describe_symbol(const Symbol& symbol) {
    std::string text = fmt::format("{} {} @{}:{}-{}:{}", symbol_kind_word(symbol.kind), symbol.name, symbol.line,
                                   symbol.col, symbol.end_line, symbol.end_col);
    if (symbol.signature) text += fmt::format(" = «{}»", *symbol.signature);
    if (symbol.scope) text += fmt::format(" in {}", *symbol.scope);
    if (!symbol.is_exported) text += " (local)";
    return text;
}

inline std::vector<std::string> describe_symbols(const std::vector<Symbol>& symbols) {
    std::vector<std::string> lines;
    for (const Symbol& symbol : symbols) lines.push_back(describe_symbol(symbol));
    return lines;
}

}  // namespace vesk::testing
