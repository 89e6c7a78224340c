#include "indexer/symbol_extraction.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/utf8.hpp"
#include "syntax/language.hpp"

namespace vesk {

namespace {

// The kind whose stored word the language table names; Unknown for a word that is none.
SymbolKind symbol_kind_for_word(std::string_view word) {
    for (auto value = std::uint8_t{0}; value < static_cast<std::uint8_t>(SymbolKind::Unknown); ++value) {
        const auto kind = static_cast<SymbolKind>(value);
        if (symbol_kind_word(kind) == word) return kind;
    }
    return SymbolKind::Unknown;
}

std::span<const SymbolRule> rules_for_language(std::string_view language) {
    const Language* row = find_symbol_language(language);
    return row == nullptr ? std::span<const SymbolRule>{} : row->symbol_rules;
}

// How a node bears on the export decision of the nodes below it.
enum class AncestorMark : std::uint8_t { None, Exports, Stops };

AncestorMark ancestor_mark(std::string_view kind) {
    if (kind == "export_statement" || kind == "visibility_modifier") return AncestorMark::Exports;
    if (kind == "program" || kind == "source_file" || kind == "module") return AncestorMark::Stops;
    return AncestorMark::None;
}

struct KindInfo {
    const SymbolRule* rule = nullptr;
    SymbolKind kind = SymbolKind::Unknown;
    AncestorMark mark = AncestorMark::None;
};

// Node kinds resolved once per grammar symbol: a node's kind name is a function of its symbol,
// so comparing names once per symbol gives the same answers as comparing them for every node.
class KindTable {
public:
    KindTable(std::span<const SymbolRule> rules, const TSLanguage* grammar)
        : rules_(rules), cache_(ts_language_symbol_count(grammar)) {}

    KindInfo lookup(TSNode node) {
        const TSSymbol symbol = ts_node_symbol(node);
        if (symbol >= cache_.size()) return classify(ts_node_type(node));
        auto& entry = cache_[symbol];
        if (!entry) entry = classify(ts_node_type(node));
        return *entry;
    }

private:
    KindInfo classify(std::string_view kind) const {
        KindInfo info{.rule = nullptr, .kind = SymbolKind::Unknown, .mark = ancestor_mark(kind)};
        for (const SymbolRule& rule : rules_) {
            if (rule.node_kind == kind) info.rule = &rule;
        }
        if (info.rule != nullptr) info.kind = symbol_kind_for_word(info.rule->symbol_kind);
        return info;
    }

    std::span<const SymbolRule> rules_;
    std::vector<std::optional<KindInfo>> cache_;
};

// The source text with its UTF-8 validity checked once: in a valid text a byte range is valid
// exactly when both ends fall on character boundaries, so nested nodes do not rescan their
// bytes (a deeply nested file would otherwise take time quadratic in its size).
class SourceText {
public:
    explicit SourceText(std::string_view text) : text_(text), valid_(is_valid_utf8(text)) {}

    // The text of `node`, or none when its byte range is not valid UTF-8.
    std::optional<std::string_view> utf8_text_of(TSNode node) const {
        const std::size_t start = ts_node_start_byte(node);
        const std::size_t end = ts_node_end_byte(node);
        if (start > end || end > text_.size()) return std::nullopt;
        const std::string_view range = text_.substr(start, end - start);
        if (valid_) {
            if (!is_boundary(start) || !is_boundary(end)) return std::nullopt;
        } else if (!is_valid_utf8(range)) {
            return std::nullopt;
        }
        return range;
    }

private:
    bool is_boundary(std::size_t at) const {
        return at == text_.size() || (static_cast<unsigned char>(text_[at]) & 0xC0) != 0x80;
    }

    std::string_view text_;
    bool valid_;
};

bool has_kind(TSNode node, const char* kind) { return !ts_node_is_null(node) && std::strcmp(ts_node_type(node), kind) == 0; }

// The tag name of an element whose first child is its start tag; a null node otherwise.
TSNode start_tag_name(TSNode element) {
    const TSNode start_tag = ts_node_child(element, 0);
    if (!has_kind(start_tag, "start_tag")) return TSNode{};
    const TSNode tag_name = ts_node_child(start_tag, 1);
    return has_kind(tag_name, "tag_name") ? tag_name : TSNode{};
}

TSNode find_name_node(TSNode node, const SymbolRule& rule) {
    if (rule.name_from == SymbolName::StartTagName) return start_tag_name(node);
    return ts_node_child_by_field_name(node, rule.name_field.data(), static_cast<std::uint32_t>(rule.name_field.size()));
}

bool has_visibility_child(TSNode node) {
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    bool found = false;
    for (bool more = ts_tree_cursor_goto_first_child(&cursor); more && !found;
         more = ts_tree_cursor_goto_next_sibling(&cursor)) {
        found = has_kind(ts_tree_cursor_current_node(&cursor), "visibility_modifier");
    }
    ts_tree_cursor_delete(&cursor);
    return found;
}

// A signature is the node's first line. On a file of one long line that line runs to the end of
// the file for every node, so a deeply nested one would store its size once per node: the line
// is cut after this many characters, and a cut one ends in kCutMark.
constexpr std::size_t kMaxSignatureCharacters = 200;
constexpr std::string_view kCutMark = "\u2026";

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// The first line of `body` (up to its first line feed, a carriage return before it removed),
// bounded as above. Reads no further than the bound. REQUIRES: body is valid UTF-8.
std::optional<std::string> first_line(std::string_view body) {
    if (body.empty()) return std::nullopt;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < body.size(); ++at) {
        if (body[at] == '\n') {
            std::string_view line = body.substr(0, at);
            if (line.ends_with('\r')) line.remove_suffix(1);
            return std::string(line);
        }
        if (!starts_character(body[at])) continue;
        if (characters == kMaxSignatureCharacters) {
            const bool line_ends_here = body.substr(at).starts_with("\r\n");
            return std::string(body.substr(0, at)) + std::string(line_ends_here ? "" : kCutMark);
        }
        ++characters;
    }
    return std::string(body);
}

// The symbol for `node` named by the text of `name_node`, or none when either text is not
// valid UTF-8. `exported_by_ancestors` is the decision the node's ancestors made; without it the
// node counts as exported when one of its direct children is a "visibility_modifier".
std::optional<Symbol> make_symbol(TSNode name_node, TSNode node, const SourceText& source, SymbolKind kind,
                                  const std::optional<std::string>& scope, bool exported_by_ancestors) {
    const auto name = source.utf8_text_of(name_node);
    if (!name) return std::nullopt;
    const auto body = source.utf8_text_of(node);
    if (!body) return std::nullopt;
    const TSPoint start = ts_node_start_point(node);
    const TSPoint end = ts_node_end_point(node);
    return Symbol{
        .name = std::string(*name),
        .signature = first_line(*body),
        .scope = scope,
        .line = start.row + 1,
        .col = start.column + 1,
        .end_line = end.row + 1,
        .end_col = end.column + 1,
        .is_exported = exported_by_ancestors || has_visibility_child(node),
        .kind = kind,
    };
}

// The export decision that the ancestors of `node` make, found by walking up from its parent.
bool exported_by_ancestors_of(TSNode node, KindTable& kinds) {
    for (TSNode up = ts_node_parent(node); !ts_node_is_null(up); up = ts_node_parent(up)) {
        const AncestorMark mark = kinds.lookup(up).mark;
        if (mark != AncestorMark::None) return mark == AncestorMark::Exports;
    }
    return false;
}

// What the children of one visited node inherit.
struct Inherited {
    std::ptrdiff_t scope_symbol;  // index into the symbol list; kOuterScope for the caller's scope
    bool exported_by_ancestors;
};

constexpr std::ptrdiff_t kOuterScope = -1;

}  // namespace

void extract_symbols(TSTreeCursor& cursor, std::string_view source, std::string_view language,
                     std::vector<Symbol>& symbols, const std::optional<std::string>& scope) {
    const TSNode start = ts_tree_cursor_current_node(&cursor);
    KindTable kinds(rules_for_language(language), ts_node_language(start));
    const SourceText text(source);

    const auto scope_of = [&](const Inherited& from) -> std::optional<std::string> {
        if (from.scope_symbol == kOuterScope) return scope;
        return symbols[static_cast<std::size_t>(from.scope_symbol)].name;
    };

    // Visits one node: appends its symbol, if any, and returns what its children inherit.
    const auto visit = [&](TSNode node, const Inherited& inherited) {
        const KindInfo info = kinds.lookup(node);
        Inherited children = inherited;
        if (info.mark != AncestorMark::None) children.exported_by_ancestors = info.mark == AncestorMark::Exports;
        if (info.rule == nullptr) return children;
        const TSNode name_node = find_name_node(node, *info.rule);
        if (ts_node_is_null(name_node)) return children;
        auto symbol =
            make_symbol(name_node, node, text, info.kind, scope_of(inherited), inherited.exported_by_ancestors);
        if (!symbol) return children;
        symbols.push_back(std::move(*symbol));
        children.scope_symbol = static_cast<std::ptrdiff_t>(symbols.size() - 1);
        return children;
    };

    // Pre-order walk with an explicit stack: `parents.back()` is what the children of the
    // cursor's parent inherit; the stack is empty while the cursor is on the start node.
    std::vector<Inherited> parents;
    Inherited current{.scope_symbol = kOuterScope, .exported_by_ancestors = exported_by_ancestors_of(start, kinds)};
    while (true) {
        const Inherited children = visit(ts_tree_cursor_current_node(&cursor), current);
        if (ts_tree_cursor_goto_first_child(&cursor)) {
            parents.push_back(children);
            current = children;
            continue;
        }
        while (!parents.empty() && !ts_tree_cursor_goto_next_sibling(&cursor)) {
            ts_tree_cursor_goto_parent(&cursor);
            parents.pop_back();
        }
        if (parents.empty()) return;
        current = parents.back();
    }
}

}  // namespace vesk
