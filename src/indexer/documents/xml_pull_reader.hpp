#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk {

enum class XmlEventKind {
    Start,                  // <name ...>
    Empty,                  // <name .../>
    End,                    // </name>
    Text,                   // character data between markup, never containing a reference
    Reference,              // &name; or &#...; in character data, reported and never expanded
    Comment,                // <!-- ... -->
    CData,                  // <![CDATA[ ... ]]>
    Declaration,            // <?xml ...?>
    ProcessingInstruction,  // <?target ...?>
    DocType,                // <!DOCTYPE ...>
    Eof,
};

// One event. Its views point into the text the reader was given and live as long as that text.
class XmlEvent {
public:
    XmlEvent(XmlEventKind kind, std::string_view name, std::string_view content)
        : kind_(kind), name_(name), content_(content) {}

    XmlEventKind kind() const { return kind_; }

    // Start, Empty, End: the qualified name as written, prefix included.
    // Reference: what stands between '&' and ';' ("amp", "#233", "#x41").
    std::string_view name() const { return name_; }

    // Text: the raw character data (trimmed when the reader trims). Comment, CData, Declaration,
    // ProcessingInstruction, DocType: what stands between the markup's delimiters.
    // Start, Empty: the raw attribute list after the name.
    std::string_view content() const { return content_; }

    // Start, Empty: the value of the first attribute named exactly `name`, normalised as XML
    // normalises attribute values (references resolved; tab, line feed and carriage return become
    // blanks, a carriage return and line feed pair one blank). Malformed neighbouring attributes are
    // passed over. Fails when the value holds a reference that cannot be resolved.
    Result<std::optional<std::string>> attribute(std::string_view name) const;

private:
    XmlEventKind kind_;
    std::string_view name_;
    std::string_view content_;
};

struct XmlReaderOptions {
    bool check_end_names = true;  // an end tag must name the element it closes
    bool trim_text = false;       // strip XML white space around text; skip text left empty
};

// A pull reader over a whole text. It never recurses and never expands an entity: memory is
// bounded by the open-element stack, time by one pass over the text.
class XmlPullReader {
public:
    explicit XmlPullReader(std::string_view text, XmlReaderOptions options = {});

    // The next event, or a read error (malformed markup, a mismatched end tag, an end of input
    // inside markup or with elements left open). After Eof or an error, every later call returns
    // the same again.
    Result<XmlEvent> next();

    // The byte offset just past the last event returned.
    std::size_t position() const { return position_; }

private:
    Result<XmlEvent> read_markup();
    Result<XmlEvent> read_reference();
    Result<XmlEvent> read_tag();
    Result<XmlEvent> read_end_tag();
    Result<XmlEvent> read_bang_markup();
    Result<XmlEvent> read_question_markup();
    Result<XmlEvent> read_delimited(XmlEventKind kind, std::size_t opener, std::string_view closer);
    Result<XmlEvent> read_doctype();
    Result<XmlEvent> finish();
    Result<XmlEvent> stop(Error error);

    std::string_view text_;
    XmlReaderOptions options_;
    std::size_t position_ = 0;
    std::vector<std::string_view> open_elements_;
    std::optional<Error> failure_;
    bool finished_ = false;
};

// The characters a reference in character data stands for: the five predefined entities and
// decimal or hexadecimal character references. Fails for anything else (no entity declared in a
// document type is ever resolved).
Result<std::string> resolve_xml_reference(std::string_view name);

}  // namespace vesk
