#include "syntax/syntax_parser.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/cpu_time_watch.hpp"

namespace vesk {

SyntaxTree::SyntaxTree(TSTree* tree) : tree_(tree) {}

SyntaxTree::~SyntaxTree() {
    if (tree_ != nullptr) ts_tree_delete(tree_);
}

SyntaxTree::SyntaxTree(SyntaxTree&& other) noexcept : tree_(std::exchange(other.tree_, nullptr)) {}

SyntaxTree& SyntaxTree::operator=(SyntaxTree&& other) noexcept {
    std::swap(tree_, other.tree_);
    return *this;
}

TSNode SyntaxTree::root() const { return ts_tree_root_node(tree_); }

// tree-sitter's allocator aborts on exhaustion, so ts_parser_new never returns null. The watchdog
// of parse bounds starts with the first parser, before the threads that parse take what room the
// system has.
SyntaxParser::SyntaxParser() : parser_(ts_parser_new()) { CpuTimeWatch::start_watching(); }

SyntaxParser::~SyntaxParser() {
    if (parser_ != nullptr) ts_parser_delete(parser_);
}

SyntaxParser::SyntaxParser(SyntaxParser&& other) noexcept : parser_(std::exchange(other.parser_, nullptr)) {}

SyntaxParser& SyntaxParser::operator=(SyntaxParser&& other) noexcept {
    std::swap(parser_, other.parser_);
    return *this;
}

Status SyntaxParser::set_grammar(const TSLanguage* grammar) {
    if (ts_parser_set_language(parser_, grammar)) return {};
    return fail("Incompatible language version {}. Expected minimum {}, maximum {}", ts_language_version(grammar),
                TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION);
}

namespace {

// A parse may use this much of its thread's CPU time, plus this much per byte of text, before it
// is given up. Source parses in well under a microsecond per byte, so no real file comes near;
// but the HTML grammar's scanner restores its whole stack of open elements before every token,
// which makes a deeply nested file quadratic: one megabyte of nested elements on one line took
// over a minute. Only the parse's own work counts, never time spent waiting for a CPU.
constexpr std::chrono::nanoseconds kParseCpuBase = std::chrono::seconds(2);
constexpr std::chrono::nanoseconds kParseCpuPerByte = std::chrono::microseconds(4);

}  // namespace

std::chrono::nanoseconds parse_cpu_budget(std::size_t text_bytes) {
    return kParseCpuBase + kParseCpuPerByte * static_cast<std::int64_t>(text_bytes);
}

std::optional<SyntaxTree> SyntaxParser::parse(std::string_view text) {
    // A longer text would be parsed cut short without notice.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const std::chrono::nanoseconds budget = parse_cpu_budget(text.size());
    std::size_t cancelled = 0;
    const CpuTimeWatch watch(cancelled, budget);
    ts_parser_set_cancellation_flag(parser_, &cancelled);
    // With no thread to watch the CPU clock, elapsed time is the only bound left.
    const auto fallback = std::chrono::duration_cast<std::chrono::microseconds>(budget);
    ts_parser_set_timeout_micros(parser_, watch.watched() ? 0 : static_cast<std::uint64_t>(fallback.count()));
    TSTree* tree = ts_parser_parse_string(parser_, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
    ts_parser_set_cancellation_flag(parser_, nullptr);
    if (tree == nullptr) {
        // A parse given up would otherwise be resumed by the next call, on another text.
        ts_parser_reset(parser_);
        return std::nullopt;
    }
    return SyntaxTree(tree);
}

std::optional<SyntaxParser> parser_for_language(const Language& language) {
    if (language.grammar == nullptr) return std::nullopt;
    SyntaxParser parser;
    if (!parser.set_grammar(language.grammar())) return std::nullopt;
    return parser;
}

}  // namespace vesk
