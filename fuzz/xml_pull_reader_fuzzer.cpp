// Pulls every event from the input, reading attributes and references on the way. The first
// byte chooses the reader's options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "indexer/documents/xml_pull_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no options byte; -1 keeps it out of the corpus.
    if (size == 0) return -1;
    // Bit 0 turns on end-name checks and bit 1 text trimming, so a first byte of 0x03 turns on
    // both; the other bits are ignored.
    const vesk::XmlReaderOptions options{.check_end_names = (data[0] & 1) != 0, .trim_text = (data[0] & 2) != 0};
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    vesk::XmlPullReader reader(text, options);
    std::size_t last_position = 0;
    while (true) {
        auto event = reader.next();
        if (!event) {
            // A failed reader keeps failing.
            if (reader.next().has_value()) std::abort();
            return 0;
        }
        // Positions must never move back or pass the end of the text, which is one byte shorter
        // than the input.
        if (reader.position() < last_position || reader.position() > text.size()) std::abort();
        last_position = reader.position();
        switch (event->kind()) {
            case vesk::XmlEventKind::Start:
            case vesk::XmlEventKind::Empty:
                (void)event->attribute("id");
                (void)event->attribute(event->name());
                break;
            case vesk::XmlEventKind::Reference:
                (void)vesk::resolve_xml_reference(event->name());
                break;
            case vesk::XmlEventKind::Eof:
                // Once at the end, the next call must yield Eof again, not an error or another
                // event.
                if (reader.next()->kind() != vesk::XmlEventKind::Eof) std::abort();
                return 0;
            default:
                break;
        }
    }
}
