/*
 * Reads the plain text of PowerPoint and Excel archives. Each public reader opens a ZipArchive
 * from a path or an open file and hands the result, failed or not, to one helper per format, which
 * returns an open failure as its own. The slide helper walks the entries in archive order and
 * collects the "a:t" text of each slide entry, shrinking the remaining budget as it goes. The
 * sheet helper reads only the shared-strings part.
 */
#include "indexer/documents/office_text.hpp"

#include <string_view>

#include "indexer/documents/document_limits.hpp"
#include "indexer/documents/office_parts.hpp"
#include "indexer/documents/xml_element_text.hpp"
#include "indexer/documents/zip_archive.hpp"

namespace vesk {

namespace {

Result<std::string> pptx_text(Result<ZipArchive> archive) {
    if (!archive) return fail(archive.error());
    std::string text;
    for (std::size_t index = 0; index < archive->entry_count(); ++index) {
        auto name = archive->entry_name(index);
        if (!name) return fail(name.error());
        if (!is_slide_entry(*name)) continue;
        auto slide = archive->read_text(*name);
        if (!slide) return fail(slide.error());
        // The limit passed is what remains of kMaxDocumentTextBytes after the earlier slides, so
        // the cap holds for all slides together; e.g. with a limit of 100 and 60 bytes already
        // collected, this slide gets a limit of 40.
        auto slide_text = collect_element_text(*slide, kSlideTextElement, kMaxDocumentTextBytes - text.size());
        if (!slide_text) return fail(slide_text.error());
        text += *slide_text;
    }
    return text;
}

Result<std::string> xlsx_text(Result<ZipArchive> archive) {
    if (!archive) return fail(archive.error());
    auto entry = archive->open_entry(kSharedStringsPart);
    // A shared-strings part that cannot be opened yields empty text rather than a failure; a read
    // failure after a successful open still fails.
    if (!entry) return std::string();
    auto shared_strings = entry->read_text();
    if (!shared_strings) return fail(shared_strings.error());
    return collect_element_text(*shared_strings, kSharedStringElement, kMaxDocumentTextBytes);
}

}  // namespace

Result<std::string> read_pptx_text(const std::string& path) { return pptx_text(ZipArchive::open(path)); }

Result<std::string> read_pptx_text(const RegularFile& file, const std::string& name) {
    return pptx_text(ZipArchive::open(file, name));
}

Result<std::string> read_xlsx_text(const std::string& path) { return xlsx_text(ZipArchive::open(path)); }

Result<std::string> read_xlsx_text(const RegularFile& file, const std::string& name) {
    return xlsx_text(ZipArchive::open(file, name));
}

}  // namespace vesk
