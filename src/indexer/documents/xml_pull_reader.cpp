/*
 * Splits XML text into events in one forward pass over a view of the whole text. next() looks at
 * the byte at position_: '<' leads to read_markup and its helpers, '&' leads to read_reference,
 * and anything else is gathered as text up to the next '<' or '&'. Each helper moves position_
 * past its construct and returns an event whose views point into the text. read_tag pushes element
 * names onto open_elements_ and read_end_tag pops them. Every error goes through stop, which
 * records it in failure_ so later calls repeat it, and finish sets finished_ so later calls repeat
 * Eof. Attribute lookup and reference resolution are free-standing parsers over the views an event
 * carries.
 */
#include "indexer/documents/xml_pull_reader.hpp"

#include <cstdint>

namespace vesk {

namespace {

// The constructor starts reading after this mark, so the first event never includes it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kXmlWhiteSpace = " \t\r\n";
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

bool is_xml_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// Returns an empty view when the text is all white space, which next() then skips when trimming.
std::string_view trim_xml_white_space(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kXmlWhiteSpace);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kXmlWhiteSpace);
    return text.substr(first, last - first + 1);
}

// The characters XML allows in a document, which is what a character reference may name.
bool is_xml_char(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= kMaxCodePoint);
}

// Expects a code point that is_xml_char accepts, so it is never a surrogate or above 0x10FFFF. For
// example, 0xE9 gives the two bytes C3 A9: 0xC0 | (0xE9 >> 6) and 0x80 | 0x29.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Letters count as digits only in base 16. Any other character gives -1.
int digit_value(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bound is checked after every digit, so the value stays at most 0x10FFFF before the next
// multiply and never overflows 32 bits. For example, "110000" in base 16 fails at its last digit.
// Empty digits, as after "#" or "#x", also fail.
std::optional<std::uint32_t> parse_code_point(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int digit = digit_value(c, base);
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        if (value > kMaxCodePoint) return std::nullopt;
    }
    return value;
}

// A reference runs from '&' to the next ';' and is replaced by what it resolves to. A carriage
// return followed by a line feed gives one blank, and a lone carriage return, tab or line feed
// gives one blank each. For example, "a&amp;\r\nb" becomes "a& b".
Result<std::string> normalise_attribute_value(std::string_view raw) {
    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '&') {
            const std::size_t semicolon = raw.find(';', i + 1);
            if (semicolon == std::string_view::npos) return fail("unterminated reference in attribute value");
            auto resolved = resolve_xml_reference(raw.substr(i + 1, semicolon - i - 1));
            if (!resolved) return fail(resolved.error());
            value += *resolved;
            i = semicolon;
        } else if (c == '\r') {
            value += ' ';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (c == '\t' || c == '\n') {
            value += ' ';
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace

// Predefined names are tried first. Only a lowercase "#x" marks hexadecimal, so "#X41" is read as
// decimal digits "X41" and fails. For example, "#x41" gives "A" and "#233" gives the two UTF-8
// bytes of U+00E9.
Result<std::string> resolve_xml_reference(std::string_view name) {
    if (name == "amp") return std::string("&");
    if (name == "lt") return std::string("<");
    if (name == "gt") return std::string(">");
    if (name == "quot") return std::string("\"");
    if (name == "apos") return std::string("'");
    if (!name.starts_with('#')) return fail("undefined entity reference &{};", name);
    const bool hex = name.starts_with("#x");
    const auto code_point = parse_code_point(name.substr(hex ? 2 : 1), hex ? 16 : 10);
    if (!code_point || !is_xml_char(*code_point)) return fail("invalid character reference &{};", name);
    std::string out;
    append_utf8(out, *code_point);
    return out;
}

// Scans the attribute list from left to right and returns the first attribute with a matching
// name. It gives no value when the name is absent or when a quote is left unclosed before a match
// is found.
Result<std::optional<std::string>> XmlEvent::attribute(std::string_view name) const {
    const std::string_view list = content_;
    std::size_t i = 0;
    const auto skip_white_space = [&] {
        while (i < list.size() && is_xml_white_space(list[i])) ++i;
    };
    while (true) {
        skip_white_space();
        if (i >= list.size()) return std::nullopt;
        if (is_quote(list[i])) {
            // A stray quoted string with no attribute name before it.
            const std::size_t close = list.find(list[i], i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            i = close + 1;
            continue;
        }
        const std::size_t name_start = i;
        while (i < list.size() && !is_xml_white_space(list[i]) && list[i] != '=' && !is_quote(list[i])) ++i;
        const std::string_view attribute_name = list.substr(name_start, i - name_start);
        skip_white_space();
        if (i >= list.size() || list[i] != '=') continue;  // an attribute without a value
        ++i;
        skip_white_space();
        if (i < list.size() && is_quote(list[i])) {
            const std::size_t close = list.find(list[i], i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view raw = list.substr(i + 1, close - i - 1);
            i = close + 1;
            // Only the matching value is normalised, so an unresolvable reference in any other
            // attribute never fails the lookup.
            if (attribute_name == name) {
                auto value = normalise_attribute_value(raw);
                if (!value) return fail(value.error());
                return std::optional<std::string>(std::move(*value));
            }
            continue;
        }
        // An unquoted value is malformed: pass over it.
        while (i < list.size() && !is_xml_white_space(list[i])) ++i;
    }
}

XmlPullReader::XmlPullReader(std::string_view text, XmlReaderOptions options) : text_(text), options_(options) {
    if (text_.starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
}

// The loop only repeats when trimming leaves a text run empty. Since a run stops at '&', a Text
// event never holds a reference.
Result<XmlEvent> XmlPullReader::next() {
    if (failure_) return std::unexpected(*failure_);
    if (finished_) return XmlEvent(XmlEventKind::Eof, {}, {});
    while (position_ < text_.size()) {
        const char c = text_[position_];
        if (c == '<') return read_markup();
        if (c == '&') return read_reference();
        std::size_t end = text_.find_first_of("<&", position_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view data = text_.substr(position_, end - position_);
        position_ = end;
        if (options_.trim_text) data = trim_xml_white_space(data);
        if (!data.empty()) return XmlEvent(XmlEventKind::Text, {}, data);
    }
    return finish();
}

// With end names checked, reaching the end with an element still open is an error. Otherwise the
// reader ends cleanly whatever is left on the stack.
Result<XmlEvent> XmlPullReader::finish() {
    if (options_.check_end_names && !open_elements_.empty()) {
        return stop(Error(fmt::format("unexpected end of input: element <{}> is not closed", open_elements_.back())));
    }
    finished_ = true;
    return XmlEvent(XmlEventKind::Eof, {}, {});
}

// Keeps a copy of the error so that every later next() returns it without reading further.
Result<XmlEvent> XmlPullReader::stop(Error error) {
    failure_ = error;
    return std::unexpected(std::move(error));
}

// A '<' as the very last byte cannot start any markup.
Result<XmlEvent> XmlPullReader::read_markup() {
    if (position_ + 1 >= text_.size()) {
        return stop(Error(fmt::format("unexpected end of input after '<' at byte {}", position_)));
    }
    switch (text_[position_ + 1]) {
        case '/':
            return read_end_tag();
        case '!':
            return read_bang_markup();
        case '?':
            return read_question_markup();
        default:
            return read_tag();
    }
}

// The name must be non-empty and end at ';'. White space, '<', '&' or the end of text before the
// ';' is an error, so "&;" and "&amp x" both fail. After "&amp;" the position is just past the
// ';'.
Result<XmlEvent> XmlPullReader::read_reference() {
    std::size_t i = position_ + 1;
    while (i < text_.size() && text_[i] != ';' && text_[i] != '<' && text_[i] != '&' &&
           !is_xml_white_space(text_[i])) {
        ++i;
    }
    if (i >= text_.size() || text_[i] != ';' || i == position_ + 1) {
        return stop(Error(fmt::format("malformed reference at byte {}", position_)));
    }
    const std::string_view name = text_.substr(position_ + 1, i - position_ - 1);
    position_ = i + 1;
    return XmlEvent(XmlEventKind::Reference, name, {});
}

// Tracking quotes lets '>' appear inside attribute values: in <a b="x>y"> the tag ends at the last
// '>'.
Result<XmlEvent> XmlPullReader::read_tag() {
    // The closing '>' is the first one outside a quoted attribute value.
    std::size_t i = position_ + 1;
    char quote = 0;
    for (; i < text_.size(); ++i) {
        const char c = text_[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (is_quote(c)) {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (i >= text_.size()) {
        return stop(Error(fmt::format("unexpected end of input inside the tag at byte {}", position_)));
    }
    std::string_view body = text_.substr(position_ + 1, i - position_ - 1);
    // A trailing '/' makes an empty-element tag, which is never pushed onto the stack. <a/> and <a
    // /> both give the name "a".
    const bool empty = body.ends_with('/');
    if (empty) body.remove_suffix(1);
    const std::size_t name_end = std::min(body.find_first_of(kXmlWhiteSpace), body.size());
    const std::string_view name = body.substr(0, name_end);
    // Fails for "<>" or "< a>", where white space comes before the name.
    if (name.empty()) return stop(Error(fmt::format("malformed tag at byte {}: no element name", position_)));
    position_ = i + 1;
    if (empty) return XmlEvent(XmlEventKind::Empty, name, body.substr(name_end));
    // The stack holds views into the text, so the reader relies on that text outliving it.
    open_elements_.push_back(name);
    return XmlEvent(XmlEventKind::Start, name, body.substr(name_end));
}

// Ends at the first '>' with no quote handling, and allows only white space after the name. When
// end names are not checked, an unmatched end tag still pops the top of the stack, and an end tag
// with an empty stack is accepted.
Result<XmlEvent> XmlPullReader::read_end_tag() {
    const std::size_t close = text_.find('>', position_ + 2);
    if (close == std::string_view::npos) {
        return stop(Error(fmt::format("unexpected end of input inside the end tag at byte {}", position_)));
    }
    const std::string_view body = text_.substr(position_ + 2, close - position_ - 2);
    const std::size_t name_end = std::min(body.find_first_of(kXmlWhiteSpace), body.size());
    const std::string_view name = body.substr(0, name_end);
    if (name.empty() || !trim_xml_white_space(body.substr(name_end)).empty()) {
        return stop(Error(fmt::format("malformed end tag at byte {}", position_)));
    }
    if (open_elements_.empty()) {
        if (options_.check_end_names) {
            return stop(Error(fmt::format("end tag </{}> at byte {} closes no element", name, position_)));
        }
    } else {
        if (options_.check_end_names && open_elements_.back() != name) {
            return stop(Error(fmt::format("mismatched end tag at byte {}: expected </{}>, found </{}>", position_,
                                          open_elements_.back(), name)));
        }
        open_elements_.pop_back();
    }
    position_ = close + 1;
    return XmlEvent(XmlEventKind::End, name, {});
}

// Only comments, CDATA sections and a document type are recognised after "<!". Anything else is an
// error.
Result<XmlEvent> XmlPullReader::read_bang_markup() {
    const std::string_view rest = text_.substr(position_);
    if (rest.starts_with("<!--")) return read_delimited(XmlEventKind::Comment, 4, "-->");
    if (rest.starts_with("<![CDATA[")) return read_delimited(XmlEventKind::CData, 9, "]]>");
    if (rest.starts_with("<!DOCTYPE")) return read_doctype();
    return stop(Error(fmt::format("unknown markup at byte {}", position_)));
}

// The instruction counts as a declaration only when its target is exactly "xml", followed by white
// space or nothing, so "xml-stylesheet" stays a processing instruction. The content keeps the
// target.
Result<XmlEvent> XmlPullReader::read_question_markup() {
    auto event = read_delimited(XmlEventKind::ProcessingInstruction, 2, "?>");
    if (!event) return event;
    const std::string_view content = event->content();
    const bool declaration = content.starts_with("xml") && (content.size() == 3 || is_xml_white_space(content[3]));
    if (!declaration) return event;
    return XmlEvent(XmlEventKind::Declaration, {}, content);
}

// `opener` is the length of the opening delimiter: 4 for "<!--", 9 for "<![CDATA[" and 2 for "<?".
// The content excludes both delimiters, and the search starts after the opener so the two cannot
// overlap.
Result<XmlEvent> XmlPullReader::read_delimited(XmlEventKind kind, std::size_t opener, std::string_view closer) {
    const std::size_t start = position_ + opener;
    const std::size_t end = text_.find(closer, start);
    if (end == std::string_view::npos) {
        return stop(Error(fmt::format("unexpected end of input: markup at byte {} is not closed by {}", position_,
                                      closer)));
    }
    position_ = end + closer.size();
    return XmlEvent(kind, {}, text_.substr(start, end - start));
}

// `start` skips the nine bytes of "<!DOCTYPE". Brackets are counted so that only a '>' at depth 0
// closes the declaration. Comments are skipped only inside brackets, and an unclosed quote or
// comment runs into the end-of-input error.
Result<XmlEvent> XmlPullReader::read_doctype() {
    // The internal subset may hold '>' inside brackets, quoted literals and comments; its
    // declarations are passed over, never interpreted.
    const std::size_t start = position_ + 9;
    std::size_t i = start;
    std::size_t depth = 0;
    while (i < text_.size()) {
        const char c = text_[i];
        if (is_quote(c)) {
            const std::size_t close = text_.find(c, i + 1);
            if (close == std::string_view::npos) break;
            i = close + 1;
            continue;
        }
        if (depth > 0 && text_.compare(i, 4, "<!--") == 0) {
            const std::size_t close = text_.find("-->", i + 4);
            if (close == std::string_view::npos) break;
            i = close + 3;
            continue;
        }
        if (c == '[') {
            ++depth;
        } else if (c == ']' && depth > 0) {
            --depth;
        } else if (c == '>' && depth == 0) {
            position_ = i + 1;
            return XmlEvent(XmlEventKind::DocType, {}, text_.substr(start, i - start));
        }
        ++i;
    }
    return stop(Error(fmt::format("unexpected end of input inside the document type at byte {}", position_)));
}

}  // namespace vesk
