/*
 * Scales candidate token counts by compression level, then picks a level and a subset of
 * candidates that fit a token budget. Choosing and packing both go through factored_tokens, so a
 * level's factor sizes both the same way. The file also formats percentages and costs with 32-bit
 * floats, and derives a file-type key from a path's extension.
 */
#include "pipeline/budget.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/saturating.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

constexpr double kCompactFactor = 0.7;
constexpr double kSkeletonFactor = 0.25;
constexpr float kCostPerToken = 3e-6f;
constexpr std::int64_t kMaxAutomaticLevel = 2;
constexpr std::string_view kUnknownType = "unknown";

// 2^64 as a double; every double at or above it saturates.
constexpr double kUnsignedLimit = 18446744073709551616.0;

// Clamps before the cast, since converting a double beyond the uint64 range is undefined; 10
// tokens at level 2 give 2.5, truncated to 2.
std::uint64_t truncate_to_unsigned(double value) {
    if (value >= kUnsignedLimit) return std::numeric_limits<std::uint64_t>::max();
    if (value <= 0.0) return 0;
    return static_cast<std::uint64_t>(value);
}

std::uint64_t sum_at_level(const std::vector<PivotCandidate>& candidates, std::int64_t level) {
    std::uint64_t sum = 0;
    // Saturating, so a huge total stays at the maximum instead of wrapping to a small sum that
    // would wrongly fit.
    for (const auto& candidate : candidates) sum = saturating_add(sum, factored_tokens(candidate.tokens, level));
    return sum;
}

std::string_view last_component(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace

std::uint64_t factored_tokens(std::uint64_t tokens, std::int64_t level) {
    if (level == 1) return truncate_to_unsigned(static_cast<double>(tokens) * kCompactFactor);
    if (level == 2) return truncate_to_unsigned(static_cast<double>(tokens) * kSkeletonFactor);
    return tokens;
}

LevelChoice select_compression_level(const std::vector<PivotCandidate>& candidates, std::uint64_t budget,
                                     std::optional<std::int64_t> explicit_level) {
    if (explicit_level) return LevelChoice{*explicit_level, false};
    if (candidates.empty()) return LevelChoice{0, false};
    for (std::int64_t level = 0; level <= kMaxAutomaticLevel; ++level) {
        // With candidates of 100 and 60 tokens and a budget of 120, level 0 needs 160, but level 1
        // needs 70 + 42 = 112, which gives {1, true}.
        if (sum_at_level(candidates, level) <= budget) return LevelChoice{level, level != 0};
    }
    // When nothing fits, level 2 is still chosen and flagged as forced; no candidate is dropped
    // here.
    return LevelChoice{kMaxAutomaticLevel, true};
}

std::vector<PivotCandidate> pack_pivot_files(const std::vector<PivotCandidate>& candidates, std::int64_t level,
                                             std::uint64_t budget) {
    std::vector<PivotCandidate> kept;
    std::uint64_t remaining = budget;
    for (const auto& candidate : candidates) {
        const std::uint64_t size = factored_tokens(candidate.tokens, level);
        // With a budget of 100 and sizes 80, 30 and 20, it keeps 80, skips 30 and keeps 20. The
        // check also keeps remaining from underflowing.
        if (size > remaining) continue;
        kept.push_back(candidate);
        remaining -= size;
    }
    return kept;
}

// The float is widened to double exactly, so fmt rounds the float's own binary value; fmt
// rounds an exact half to even.
std::string format_savings(std::uint64_t saved, std::uint64_t full) {
    // Avoids a division by zero.
    if (full == 0) return "0%";
    // Example: saved 1 of 3 gives 33.33f, shown as "33%".
    const float percent = static_cast<float>(saved) / static_cast<float>(full) * 100.0f;
    return fmt::format("{:.0f}%", static_cast<double>(percent));
}

std::string format_estimated_cost(std::uint64_t tokens) {
    // Example: 1,000,000 tokens give 3.0f, shown as "$3.00"; 1,000 tokens give "$0.00".
    const float cost = static_cast<float>(tokens) * kCostPerToken;
    return fmt::format("${:.2f}", static_cast<double>(cost));
}

std::string file_type_key(std::string_view path) {
    const std::string_view name = last_component(path);
    const std::size_t dot = name.rfind('.');
    // dot == 0 rejects names such as ".gitignore". ".." has its last dot at 1, so it needs its own
    // check or it would give an empty extension.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::string(kUnknownType);
    const std::string_view extension = name.substr(dot + 1);
    // Every key returned is therefore valid UTF-8.
    if (!is_valid_utf8(extension)) return std::string(kUnknownType);
    return std::string(extension);
}

}  // namespace vesk
