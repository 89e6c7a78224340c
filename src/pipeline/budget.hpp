#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/candidates.hpp"

namespace vesk {

// The global compression level of one call and whether the budget forced it.
struct LevelChoice {
    std::int64_t level = 0;
    bool budget_adjusted = false;
    bool operator==(const LevelChoice&) const = default;
};

// `tokens` as sized at `level`: times 0.7 for 1, times 0.25 for 2 (in 64-bit floats, truncated
// toward zero, so 90 at level 1 gives 62); unchanged for any other level.
std::uint64_t factored_tokens(std::uint64_t tokens, std::int64_t level);

// The explicit level when there is one (never budget-adjusted); otherwise the first of 0, 1, 2
// at which all candidates together fit the budget, 2 when none does, 0 without candidates.
LevelChoice select_compression_level(const std::vector<PivotCandidate>& candidates, std::uint64_t budget,
                                     std::optional<std::int64_t> explicit_level);

// The candidates that fit the budget at `level`, in order. A candidate larger than what is left
// is skipped and packing goes on, so a later, smaller one may still fit.
std::vector<PivotCandidate> pack_pivot_files(const std::vector<PivotCandidate>& candidates, std::int64_t level,
                                             std::uint64_t budget);

// "{:.0}%" of saved / full * 100 in 32-bit floats, an exact half rounded to even; "0%" when
// `full` is 0.
std::string format_savings(std::uint64_t saved, std::uint64_t full);

// "${:.2}" of tokens * 3e-6 in 32-bit floats, an exact half rounded to even.
std::string format_estimated_cost(std::uint64_t tokens);

// The extension of the path's last component (after its last '.', empty for a name ending in
// '.'); "unknown" when there is none, the only '.' leads the name, or it is not valid UTF-8.
std::string file_type_key(std::string_view path);

}  // namespace vesk
