#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::testing {

// One named entry of a ZIP archive.
struct ZipPart {
    std::string name;
    std::string content;
};

// Writes the parts, deflated, in the given order, as a ZIP archive at `path`. Throws on failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts);

// The parts of minimal Office packages. Texts are XML character data, already escaped, so a test
// can put references into them.

// A Word body paragraph with one run per text.
std::string word_paragraph(const std::vector<std::string>& runs);
// A Word package whose word/document.xml holds `body_xml` inside <w:body>.
std::vector<ZipPart> docx_parts(std::string_view body_xml);

// A slide whose shapes hold one text run each.
std::string slide_xml(const std::vector<std::string>& texts);
// A presentation with ppt/slides/slide1.xml, slide2.xml, ... holding the given slide parts, with
// a layout, a master and the slides' relationship parts beside them.
std::vector<ZipPart> pptx_parts(const std::vector<std::string>& slides);

// A workbook sheet element; no name attribute when `name` is absent.
std::string sheet_element(std::optional<std::string> name, int sheet_id);
// A workbook whose xl/workbook.xml lists `sheets_xml` inside <sheets>, with shared strings when
// given.
std::vector<ZipPart> xlsx_parts(std::string_view sheets_xml, std::optional<std::string> shared_strings_xml = {});

}  // namespace vesk::testing
