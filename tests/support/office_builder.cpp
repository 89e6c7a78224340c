/*
 * Builds minimal Office Open XML packages in memory and writes them out as ZIP archives. The docx,
 * pptx and xlsx helpers each return a list of parts that begins with [Content_Types].xml and
 * _rels/.rels, both built by content_types and package_rels around the shared XML declaration. A
 * test can edit that list before passing it to write_zip.
 */
#include "support/office_builder.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <zip.h>

namespace vesk::testing {

namespace {

constexpr std::string_view kXmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// package_rels fills the {} with the target path of the main part.
constexpr std::string_view kPackageRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"{}\"/></Relationships>";

// Declares defaults for .rels and .xml parts. `overrides` is inserted verbatim after them, so the
// empty string that the pptx and xlsx builders pass leaves only the defaults.
std::string content_types(std::string_view overrides) {
    return fmt::format(
        "{}<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>{}</Types>",
        kXmlHeader, overrides);
}

std::string package_rels(std::string_view main_part) {
    // Formats the target into kPackageRels first, then prefixes the XML declaration. pptx_parts
    // also uses it for each slide's relationship part, which points at the layout.
    return fmt::format("{}{}", kXmlHeader, fmt::format(fmt::runtime(kPackageRels), main_part));
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts) {
    int code = 0;
    // ZIP_TRUNCATE replaces any archive that already exists at the path.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("zip_open failed for " + path.string());
    for (const ZipPart& part : parts) {
        // A flag of 0 means libzip never frees the buffer. It reads part.content later, when
        // zip_close writes the archive, and that happens before this function returns.
        zip_source_t* source = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
        const zip_int64_t index =
            source == nullptr ? -1 : zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1) != 0) {
            // Once zip_file_add accepts a source, the archive owns it, so the source is freed here
            // only when the add failed. zip_discard then drops the unfinished archive.
            if (source != nullptr && index < 0) zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add ZIP entry " + part.name);
        }
    }
    // When zip_close fails, the handle stays open, so zip_discard is needed to release it.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed for " + path.string());
    }
}

std::string word_paragraph(const std::vector<std::string>& runs) {
    std::string xml = "<w:p>";
    // Every run is bold (<w:b/>) and holds its text in a single <w:t>.
    for (const std::string& run : runs) xml += fmt::format("<w:r><w:rPr><w:b/></w:rPr><w:t>{}</w:t></w:r>", run);
    return xml + "</w:p>";
}

std::vector<ZipPart> docx_parts(std::string_view body_xml) {
    return {
        {"[Content_Types].xml",
         content_types("<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>")},
        {"_rels/.rels", package_rels("word/document.xml")},
        {"word/document.xml",
         fmt::format("{}<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                     "<w:body>{}</w:body></w:document>",
                     kXmlHeader, body_xml)},
    };
}

// Each text becomes its own shape holding one paragraph with one en-US run. pptx_parts uses the
// same builder for the layout and master parts.
std::string slide_xml(const std::vector<std::string>& texts) {
    std::string shapes;
    for (const std::string& text : texts) {
        shapes += fmt::format("<p:sp><p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang=\"en-US\"/><a:t>{}</a:t></a:r></a:p>"
                              "</p:txBody></p:sp>",
                              text);
    }
    return fmt::format(
        "{}<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>{}</p:spTree>"
        "</p:cSld></p:sld>",
        kXmlHeader, shapes);
}

std::vector<ZipPart> pptx_parts(const std::vector<std::string>& slides) {
    // The presentation part is an empty element with a placeholder namespace, and
    // [Content_Types].xml lists no overrides.
    std::vector<ZipPart> parts = {
        {"[Content_Types].xml", content_types("")},
        {"_rels/.rels", package_rels("ppt/presentation.xml")},
        {"ppt/presentation.xml", fmt::format("{}<p:presentation xmlns:p=\"urn:p\"/>", kXmlHeader)},
        {"ppt/slideLayouts/slideLayout1.xml", slide_xml({"Layout title"})},
        {"ppt/slideMasters/slideMaster1.xml", slide_xml({"Master title"})},
    };
    for (std::size_t i = 0; i < slides.size(); ++i) {
        // Slide numbers start at 1: slides[0] becomes slide1.xml, and its slide1.xml.rels points
        // at the one layout.
        parts.push_back({fmt::format("ppt/slides/slide{}.xml", i + 1), slides[i]});
        parts.push_back({fmt::format("ppt/slides/_rels/slide{}.xml.rels", i + 1), package_rels("../slideLayouts/slideLayout1.xml")});
    }
    return parts;
}

std::string sheet_element(std::optional<std::string> name, int sheet_id) {
    const std::string name_attribute = name ? fmt::format(" name=\"{}\"", *name) : "";
    // The sheet id also serves as the relationship id: sheet_id 2 gives sheetId="2" r:id="rId2".
    return fmt::format("<sheet{} sheetId=\"{}\" r:id=\"rId{}\"/>", name_attribute, sheet_id, sheet_id);
}

std::vector<ZipPart> xlsx_parts(std::string_view sheets_xml, std::optional<std::string> shared_strings_xml) {
    std::vector<ZipPart> parts = {
        {"[Content_Types].xml", content_types("")},
        {"_rels/.rels", package_rels("xl/workbook.xml")},
        {"xl/workbook.xml",
         fmt::format("{}<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                     "<sheets>{}</sheets></workbook>",
                     kXmlHeader, sheets_xml)},
        {"xl/worksheets/sheet1.xml", fmt::format("{}<worksheet><sheetData/></worksheet>", kXmlHeader)},
    };
    // Only sheet1.xml is written, whatever sheets_xml lists. Shared strings are appended as the
    // last part, and only when given.
    if (shared_strings_xml) parts.push_back({"xl/sharedStrings.xml", *shared_strings_xml});
    return parts;
}

}  // namespace vesk::testing
