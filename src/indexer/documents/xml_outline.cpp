#include "indexer/documents/xml_outline.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "indexer/documents/xml_pull_reader.hpp"

namespace vesk {

namespace {

// Counts line feeds up to increasing offsets, so a whole scan reads the text once.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) : text_(text) {}

    std::uint32_t line_before(std::size_t offset) {
        const std::string_view fresh = text_.substr(counted_, offset - counted_);
        line_feeds_ += static_cast<std::size_t>(std::count(fresh.begin(), fresh.end(), '\n'));
        counted_ = offset;
        return static_cast<std::uint32_t>(line_feeds_ + 1);
    }

private:
    std::string_view text_;
    std::size_t counted_ = 0;
    std::size_t line_feeds_ = 0;
};

}  // namespace

std::vector<Symbol> extract_xml_elements(std::string_view text) {
    XmlPullReader reader(text, XmlReaderOptions{.check_end_names = true, .trim_text = true});
    LineCounter lines(text);
    std::unordered_set<std::string_view> seen;
    std::vector<Symbol> symbols;
    while (true) {
        auto event = reader.next();
        if (!event || event->kind() == XmlEventKind::Eof) return symbols;
        const bool tag = event->kind() == XmlEventKind::Start || event->kind() == XmlEventKind::Empty;
        if (!tag || !seen.insert(event->name()).second) continue;
        // The position just past the tag's '>'; the line feeds before it place that '>'.
        symbols.push_back(make_outline_symbol(std::string(event->name()), std::nullopt, lines.line_before(reader.position())));
    }
}

}  // namespace vesk
