/*
 * Turns a PDF's page content into plain text and into an outline of page symbols. Both internal
 * entry points take a loaded PdfDocument and ask it for its page count. They then call
 * read_pdf_text, which walks the pages in order and decodes each page's content operation by
 * operation through append_operation_text. The text of all pages goes into one string, so the
 * document text limit is checked against the running total. Each failure carries a flag that tells
 * pdf_pages whether the whole document fails or only the excerpt is lost; pdf_text fails on
 * either.
 */
#include "indexer/documents/pdf_outline.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "indexer/documents/document_limits.hpp"
#include "indexer/documents/pdf_content.hpp"
#include "indexer/documents/pdf_document.hpp"
#include "indexer/excerpt.hpp"

namespace vesk {

namespace {

// A shown string as text: lossy UTF-8, trimmed.
std::string shown_text(std::string_view bytes) {
    return std::string(trim_white_space(to_utf8_lossy(bytes)));
}

// Appends the string operand at position `operand`, trimmed, then one blank. A missing operand, a
// non-string operand or a piece that trims to nothing adds nothing, not even the blank.
void append_shown(const PdfOperation& operation, std::size_t operand, std::string& text) {
    if (operation.operands.size() <= operand) return;
    const PdfOperand& value = operation.operands[operand];
    if (value.kind != PdfOperand::Kind::String) return;
    const std::string piece = shown_text(value.bytes);
    if (piece.empty()) return;
    text += piece;
    text += ' ';
}

// The strings of a TJ array are joined with no separator, and one blank follows them even when
// they yield no text. A first operand that is not an array adds nothing.
void append_shown_array(const PdfOperation& operation, std::string& text) {
    if (operation.operands.empty() || operation.operands[0].kind != PdfOperand::Kind::Array) return;
    const PdfOperand& array = operation.operands[0];
    for (std::size_t i = 0; i < array.string_ends.size(); ++i) text += shown_text(array.array_string(i));
    text += ' ';
}

// Tj and ' carry their string as operand 0, while " carries two spacing numbers first, so its
// string is operand 2. ET ends a text object and becomes a line break.
void append_operation_text(const PdfOperation& operation, std::string& text) {
    if (operation.op == "Tj" || operation.op == "'") {
        append_shown(operation, 0, text);
    } else if (operation.op == "\"") {
        append_shown(operation, 2, text);
    } else if (operation.op == "TJ") {
        append_shown_array(operation, text);
    } else if (operation.op == "ET") {
        text += '\n';
    }
}

// Why the text could not be had. A document past one of the limits, or whose reading was
// stopped, fails as a whole; any other failure only leaves the outline without an excerpt.
struct PdfTextFailure {
    Error error;
    bool fails_document = false;
};

// Appends the text of page `index` to `text`: nothing when its content cannot be read or decoded.
std::expected<void, PdfTextFailure> append_page_text(PdfDocument& document, std::size_t index, std::string& text) {
    // A page whose content cannot be read is skipped without error, while an oversized or stopped
    // page fails the document.
    auto content = document.page_content(index);
    if (!content) {
        switch (content.error()) {
            case PdfContentFailure::Unreadable: return {};
            case PdfContentFailure::TooLarge:
                return std::unexpected(PdfTextFailure{
                    Error(fmt::format("PDF content exceeds {} bytes at page {}", kMaxPdfContentBytes, index + 1)),
                    true});
            case PdfContentFailure::Stopped:
                return std::unexpected(
                    PdfTextFailure{Error(fmt::format("Stopped reading PDF at page {}", index + 1)), true});
        }
    }
    // The page is built apart from `text` and appended only once decoding succeeds, so a page that
    // fails to decode leaves no partial text behind.
    std::string page;
    bool too_much_text = false;
    const Status decoded = decode_pdf_content(*content, [&](const PdfOperation& operation) {
        append_operation_text(operation, page);
        // The limit is compared by subtraction; `text` never exceeds it, so the subtraction cannot
        // wrap. With a limit of 100 and 90 bytes already gathered, the page fails once it reaches
        // 11 bytes, and returning false ends the decoding at once.
        too_much_text = page.size() > kMaxDocumentTextBytes - text.size();
        return !too_much_text;
    });
    if (too_much_text) return std::unexpected(PdfTextFailure{document_text_too_large(), true});
    if (decoded) text += page;
    return {};
}

std::expected<std::string, PdfTextFailure> read_pdf_text(PdfDocument& document, std::size_t pages) {
    std::string text;
    for (std::size_t i = 0; i < pages; ++i) {
        // The first failing page ends the walk, and the text gathered from earlier pages is
        // dropped with it.
        if (auto added = append_page_text(document, i, text); !added) return std::unexpected(added.error());
    }
    return text;
}

Result<std::vector<Symbol>> pdf_pages(Result<PdfDocument> document) {
    if (!document) return fail(document.error());
    auto pages = document->page_count();
    if (!pages) return fail(pages.error());
    std::vector<Symbol> symbols;
    // Zero pages give an empty outline without any page content being decoded.
    if (*pages == 0) return symbols;
    auto text = read_pdf_text(*document, *pages);
    if (!text && text.error().fails_document) return fail(text.error().error);
    // Only the first symbol carries the excerpt. Symbol i sits at line i, with numbering from 1.
    const std::optional<std::string> excerpt = text ? make_excerpt(*text) : std::nullopt;
    symbols.reserve(*pages);
    for (std::size_t i = 1; i <= *pages; ++i) symbols.push_back(
            make_outline_symbol(fmt::format("Page {}", i), i == 1 ? excerpt : std::nullopt, static_cast<std::uint32_t>(i)));
    return symbols;
}

Result<std::string> pdf_text(Result<PdfDocument> document) {
    if (!document) return fail(document.error());
    auto pages = document->page_count();
    if (!pages) return fail(pages.error());
    auto text = read_pdf_text(*document, *pages);
    // Unlike pdf_pages, this fails on every text failure, whether or not it is flagged as failing
    // the document.
    if (!text) return fail(text.error().error);
    return std::move(*text);
}

}  // namespace

Result<std::string> extract_pdf_text(const std::string& path) { return pdf_text(PdfDocument::load(path)); }

Result<std::string> extract_pdf_text(const RegularFile& file, const std::string& name) {
    return pdf_text(PdfDocument::load(file, name));
}

Result<std::vector<Symbol>> extract_pdf_pages(const std::string& path) { return pdf_pages(PdfDocument::load(path)); }

Result<std::vector<Symbol>> extract_pdf_pages(const RegularFile& file, const std::string& name,
                                              std::stop_token stop) {
    return pdf_pages(PdfDocument::load(file, name, std::move(stop)));
}

}  // namespace vesk
