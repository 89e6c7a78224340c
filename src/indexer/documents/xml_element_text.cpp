/*
 * Gathers the character data that lies between a start tag of the named element and an end tag of
 * that name, reading the XML with a pull reader. Each text event is appended with a trailing
 * blank, and a read error or the end of input returns what was gathered so far.
 */
#include "indexer/documents/xml_element_text.hpp"

#include "indexer/documents/document_limits.hpp"
#include "indexer/documents/xml_pull_reader.hpp"

namespace vesk {

Result<std::string> collect_element_text(std::string_view xml, std::string_view element, std::size_t limit) {
    XmlPullReader reader(xml);
    std::string text;
    bool inside = false;
    while (true) {
        auto event = reader.next();
        if (!event || event->kind() == XmlEventKind::Eof) return text;
        switch (event->kind()) {
            case XmlEventKind::Start:
                if (event->name() == element) inside = true;
                break;
            case XmlEventKind::End:
                if (event->name() == element) inside = false;
                break;
            case XmlEventKind::Text:
                if (inside) {
                    // `text` is kept within `limit`, so the subtraction never wraps. With a limit
                    // of 10 and 4 bytes gathered, a 5-byte piece plus its blank fits exactly, and
                    // any later piece fails.
                    if (event->content().size() + 1 > limit - text.size()) return std::unexpected(document_text_too_large());
                    text += event->content();
                    text += ' ';
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace vesk
