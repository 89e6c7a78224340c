/*
 * Builds outline symbols and text from Office Open XML packages opened as ZIP archives. Each
 * public function opens the archive from a path, or from an open file with a stop token, and
 * passes the Result to a helper, which returns an open failure unchanged. Word text comes from the
 * text elements of one part under the document-wide text limit. PowerPoint yields one symbol per
 * slide entry, in sorted name order, with an excerpt of its text. Excel yields one symbol per
 * sheet element of the workbook part.
 */
#include "indexer/documents/office_outline.hpp"

#include <algorithm>
#include <cstdint>

#include "indexer/documents/document_limits.hpp"
#include "indexer/documents/office_parts.hpp"
#include "indexer/documents/xml_element_text.hpp"
#include "indexer/documents/xml_pull_reader.hpp"
#include "indexer/documents/zip_archive.hpp"
#include "indexer/excerpt.hpp"

namespace vesk {

namespace {

Result<std::vector<std::string>> list_slide_entries(const ZipArchive& archive) {
    std::vector<std::string> slides;
    for (std::size_t index = 0; index < archive.entry_count(); ++index) {
        auto name = archive.entry_name(index);
        if (!name) return fail(name.error());
        if (is_slide_entry(*name)) slides.push_back(std::move(*name));
    }
    // Sorting makes slide numbers independent of the archive's entry order; names compare byte by
    // byte.
    std::sort(slides.begin(), slides.end());
    return slides;
}

Result<std::vector<Symbol>> read_sheet_symbols(std::string_view workbook) {
    std::vector<Symbol> symbols;
    XmlPullReader reader(workbook);
    while (true) {
        auto event = reader.next();
        // A reader error ends the scan with the sheets found so far instead of failing.
        if (!event || event->kind() == XmlEventKind::Eof) return symbols;
        const bool tag = event->kind() == XmlEventKind::Start || event->kind() == XmlEventKind::Empty;
        if (!tag || event->name() != kSheetElement) continue;
        // The line is the sheet's 1-based position, and an unnamed sheet takes the same number, so
        // the third becomes 'Sheet3'.
        const auto line = static_cast<std::uint32_t>(symbols.size() + 1);
        auto name = event->attribute("name");
        if (!name) return fail("Invalid sheet name in {}: {}", kWorkbookPart, name.error().message());
        const std::string sheet = name->value_or(fmt::format("Sheet{}", line));
        symbols.push_back(make_outline_symbol(fmt::format("Sheet: {}", sheet), std::nullopt, line));
    }
}

Result<std::string> docx_text(Result<ZipArchive> archive) {
    if (!archive) return fail(archive.error());
    auto part = archive->read_text(kWordPart);
    if (!part) return fail(part.error());
    return collect_element_text(*part, kWordTextElement, kMaxDocumentTextBytes);
}

Result<std::vector<Symbol>> pptx_slides(Result<ZipArchive> archive) {
    if (!archive) return fail(archive.error());
    auto slides = list_slide_entries(*archive);
    if (!slides) return fail(slides.error());
    std::vector<Symbol> symbols;
    std::size_t text_bytes = 0;
    for (const std::string& slide : *slides) {
        auto part = archive->read_text(slide);
        if (!part) return fail(part.error());
        // Slides are numbered from 1 in sorted order.
        const auto number = static_cast<std::uint32_t>(symbols.size() + 1);
        // Each slide is given only what the earlier slides left of the document-wide limit.
        auto text = collect_element_text(*part, kSlideTextElement, kMaxDocumentTextBytes - text_bytes);
        if (!text) return fail(text.error());
        text_bytes += text->size();
        symbols.push_back(make_outline_symbol(fmt::format("Slide {}", number), make_excerpt(*text), number));
    }
    return symbols;
}

Result<std::vector<Symbol>> xlsx_sheets(Result<ZipArchive> archive) {
    if (!archive) return fail(archive.error());
    auto entry = archive->open_entry(kWorkbookPart);
    // A package without a workbook part yields no sheets rather than a failure; any open_entry
    // failure is treated the same way.
    if (!entry) return std::vector<Symbol>{};
    auto workbook = entry->read_text();
    if (!workbook) return fail(workbook.error());
    return read_sheet_symbols(*workbook);
}

}  // namespace

Result<std::string> extract_docx_text(const std::string& path) { return docx_text(ZipArchive::open(path)); }

Result<std::string> extract_docx_text(const RegularFile& file, const std::string& name, std::stop_token stop) {
    return docx_text(ZipArchive::open(file, name, std::move(stop)));
}

Symbol make_word_outline_symbol(std::string_view text) {
    return make_outline_symbol("Word Document", make_excerpt(text), 1);
}

Result<std::vector<Symbol>> extract_pptx_slides(const std::string& path) { return pptx_slides(ZipArchive::open(path)); }

Result<std::vector<Symbol>> extract_pptx_slides(const RegularFile& file, const std::string& name,
                                                std::stop_token stop) {
    return pptx_slides(ZipArchive::open(file, name, std::move(stop)));
}

Result<std::vector<Symbol>> extract_xlsx_sheets(const std::string& path) { return xlsx_sheets(ZipArchive::open(path)); }

Result<std::vector<Symbol>> extract_xlsx_sheets(const RegularFile& file, const std::string& name,
                                                std::stop_token stop) {
    return xlsx_sheets(ZipArchive::open(file, name, std::move(stop)));
}

}  // namespace vesk
