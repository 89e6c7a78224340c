#include "indexer/documents/json_outline.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

// Finds, for every key, the byte offset where the key first occurs in double quotes. Keys
// without a quote of their own are found in one pass: such an occurrence always runs from one
// quote character of the text to the next one. Searching the text once per key instead would
// make a large object quadratic.
class QuotedKeyFinder {
public:
    explicit QuotedKeyFinder(std::string_view text) : text_(text) {}

    std::unordered_map<std::string_view, std::size_t> find_plain_keys(const std::vector<std::string>& keys) const {
        std::unordered_map<std::string_view, std::size_t> found;
        std::unordered_set<std::string_view> wanted;
        for (const std::string& key : keys) {
            if (key.find('"') == std::string::npos) wanted.insert(key);
        }
        std::size_t open = text_.find('"');
        while (open != std::string_view::npos && found.size() < wanted.size()) {
            const std::size_t close = text_.find('"', open + 1);
            if (close == std::string_view::npos) break;
            const std::string_view between = text_.substr(open + 1, close - open - 1);
            if (wanted.contains(between)) found.try_emplace(between, open);
            open = close;
        }
        return found;
    }

    std::optional<std::size_t> find_key(const std::string& key) const {
        const std::size_t offset = text_.find("\"" + key + "\"");
        if (offset == std::string_view::npos) return std::nullopt;
        return offset;
    }

private:
    std::string_view text_;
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
    const QuotedKeyFinder finder(text);
    const auto plain = finder.find_plain_keys(keys);
    const LineIndex lines(text);
    std::vector<Symbol> symbols;
    for (const std::string& key : keys) {
        std::optional<std::size_t> offset;
        // A key holding a line feed cannot lie within one line.
        if (key.find('\n') != std::string::npos) {
            offset = std::nullopt;
        } else if (key.find('"') == std::string::npos) {
            const auto hit = plain.find(key);
            if (hit != plain.end()) offset = hit->second;
        } else {
            offset = finder.find_key(key);
        }
        symbols.push_back(make_key_symbol(key, offset ? lines.line_of(*offset) : 1));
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
