#include "indexer/documents/json_outline.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

Symbol make_key_symbol(const std::string& key, std::uint32_t line) {
    Symbol symbol;
    symbol.name = key;
    symbol.line = line;
    symbol.col = 1;
    symbol.end_line = line;
    symbol.end_col = static_cast<std::uint32_t>(key.size() + 1);
    symbol.is_exported = true;
    symbol.kind = SymbolKind::Property;
    return symbol;
}

// Finds, for every key, the byte offset where the key first occurs in double quotes, for all
// keys in one pass over the text (searching the text once per key would make a large object
// quadratic). An occurrence starts at a quote character of the text, and each quote inside the
// key must be the text's next quote: a key of k quotes covers k + 1 consecutive gaps between the
// text's quotes, each gap equal to the key's piece there. So the text is read as the sequence of
// its gaps and every key as the sequence of its pieces, and one Aho-Corasick automaton over those
// sequences matches every key at once; the first match of a key ends first, so it also starts
// first. Keys holding a line feed are left out: no line can contain them.
class QuotedKeyFinder {
public:
    explicit QuotedKeyFinder(const std::vector<std::string>& keys) : key_count_(keys.size()), nodes_(1) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].find('\n') == std::string::npos) add_key(keys[i], i);
        }
        link_failures();
    }

    // The offset of each key's first occurrence, by the key's index; none when it has none.
    std::vector<std::optional<std::size_t>> find_all(std::string_view text) const {
        std::vector<std::optional<std::size_t>> found(key_count_);
        std::vector<std::size_t> quotes;
        for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at + 1)) {
            quotes.push_back(at);
        }
        std::uint32_t state = kRoot;
        for (std::size_t gap = 0; gap + 1 < quotes.size(); ++gap) {
            const std::string_view between = text.substr(quotes[gap] + 1, quotes[gap + 1] - quotes[gap] - 1);
            state = step(state, piece_id(between));
            for (std::uint32_t node = nodes_[state].key ? state : nodes_[state].output; node != kNone;
                 node = nodes_[node].output) {
                const std::size_t key = *nodes_[node].key;
                // The keys further down this chain end within this one, so they were found with it.
                if (found[key]) break;
                found[key] = quotes[gap + 1 - nodes_[node].depth];
            }
        }
        return found;
    }

private:
    static constexpr std::uint32_t kRoot = 0;
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    struct Node {
        std::optional<std::size_t> key;    // the key whose pieces end here
        std::uint32_t depth = 0;           // the number of pieces from the root
        std::uint32_t failure = kRoot;     // the longest proper suffix that is also a path
        std::uint32_t output = kNone;      // the nearest node on the failure chain that ends a key
        std::vector<std::uint32_t> children;
    };

    static std::uint64_t edge_key(std::uint32_t node, std::uint32_t piece) {
        return (std::uint64_t{node} << 32) | piece;
    }

    std::uint32_t piece_id(std::string_view piece) const {
        const auto found = piece_ids_.find(piece);
        return found == piece_ids_.end() ? kNone : found->second;
    }

    std::uint32_t child(std::uint32_t node, std::uint32_t piece) const {
        const auto found = edges_.find(edge_key(node, piece));
        return found == edges_.end() ? kNone : found->second;
    }

    std::uint32_t step(std::uint32_t state, std::uint32_t piece) const {
        if (piece == kNone) return kRoot;
        while (true) {
            if (const std::uint32_t next = child(state, piece); next != kNone) return next;
            if (state == kRoot) return kRoot;
            state = nodes_[state].failure;
        }
    }

    void add_key(std::string_view key, std::size_t index) {
        std::uint32_t node = kRoot;
        std::size_t start = 0;
        while (true) {
            const std::size_t quote = key.find('"', start);
            const std::string_view piece = key.substr(start, quote == std::string_view::npos ? key.npos : quote - start);
            const auto id = piece_ids_.try_emplace(piece, static_cast<std::uint32_t>(piece_ids_.size())).first->second;
            const auto [edge, added] = edges_.try_emplace(edge_key(node, id), static_cast<std::uint32_t>(nodes_.size()));
            if (added) {
                Node next;
                next.depth = nodes_[node].depth + 1;
                nodes_.push_back(std::move(next));
                nodes_[node].children.push_back(id);
            }
            node = edge->second;
            if (quote == std::string_view::npos) break;
            start = quote + 1;
        }
        nodes_[node].key = index;
    }

    // Breadth first, so every node's failure target is linked before the node itself.
    void link_failures() {
        std::deque<std::uint32_t> queue{kRoot};
        while (!queue.empty()) {
            const std::uint32_t parent = queue.front();
            queue.pop_front();
            for (const std::uint32_t piece : nodes_[parent].children) {
                const std::uint32_t node = child(parent, piece);
                const std::uint32_t failure = parent == kRoot ? kRoot : step(nodes_[parent].failure, piece);
                nodes_[node].failure = failure;
                nodes_[node].output = nodes_[failure].key ? failure : nodes_[failure].output;
                queue.push_back(node);
            }
        }
    }

    std::size_t key_count_;
    std::unordered_map<std::string_view, std::uint32_t> piece_ids_;
    std::unordered_map<std::uint64_t, std::uint32_t> edges_;
    std::vector<Node> nodes_;
};

// Line numbers of byte offsets, counted as the line splitting rule numbers lines.
class LineIndex {
public:
    explicit LineIndex(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') line_feeds_.push_back(i);
        }
    }

    std::uint32_t line_of(std::size_t offset) const {
        const auto before = std::lower_bound(line_feeds_.begin(), line_feeds_.end(), offset) - line_feeds_.begin();
        return static_cast<std::uint32_t>(before + 1);
    }

private:
    std::vector<std::size_t> line_feeds_;
};

std::vector<std::string> object_keys(const Json& value) {
    std::vector<std::string> keys;
    for (const auto& member : value.items()) keys.push_back(member.key());
    return keys;
}

}  // namespace

std::vector<Symbol> extract_json_keys(std::string_view text) {
    auto value = parse_json(text);
    if (!value || !value->is_object()) return {};
    const std::vector<std::string> keys = object_keys(*value);
    const std::vector<std::optional<std::size_t>> offsets = QuotedKeyFinder(keys).find_all(text);
    const LineIndex lines(text);
    std::vector<Symbol> symbols;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        symbols.push_back(make_key_symbol(keys[i], offsets[i] ? lines.line_of(*offsets[i]) : 1));
    }
    return symbols;
}

std::vector<Symbol> extract_jsonl_keys(std::string_view text) {
    for (const std::string_view line : split_lines(text)) {
        if (trim_white_space(line).empty()) continue;
        auto value = parse_json(line);
        if (!value || !value->is_object()) return {};
        std::vector<Symbol> symbols;
        for (const std::string& key : object_keys(*value)) symbols.push_back(make_key_symbol(key, 1));
        return symbols;
    }
    return {};
}

}  // namespace vesk
