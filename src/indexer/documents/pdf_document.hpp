#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_read.hpp"

class QPDF;
class QPDFObjectHandle;

namespace vesk {

// The most bytes the content of all pages of one document may inflate to together; decoding
// stops there and the whole file fails, so a small hostile document cannot make the daemon run
// out of memory or spend minutes decoding. A stream that several pages name counts once for each
// of them. The content of a thousand-page book comes to some tens of megabytes at most.
inline constexpr std::size_t kMaxPdfContentBytes = 64u * 1024 * 1024;

// Why a page's content could not be had.
enum class PdfContentFailure {
    Unreadable,  // the page's streams cannot be read at all: the page adds no text
    TooLarge,    // the document's content passed kMaxPdfContentBytes: the file counts as unreadable
    Stopped,     // a stop was requested while the content was decoded
};

// A loaded PDF (the standard security handler with an empty user password included). qpdf's own
// output is discarded and its warnings are off: nothing may reach standard output.
class PdfDocument {
public:
    // Opens `path` with RegularFile::open, then as load(file, path) does.
    static Result<PdfDocument> load(const std::string& path);

    // The PDF in `file`, read through a descriptor of its own, so the document may outlive
    // `file`; qpdf's messages name it `name`. Fails with qpdf's message when the file cannot be
    // parsed or decrypted. Decoding page content stops once `stop` is requested.
    static Result<PdfDocument> load(const RegularFile& file, const std::string& name, std::stop_token stop = {});

    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    // The number of pages in page-tree order. Fails when the page tree cannot be read.
    Result<std::size_t> page_count();

    // Page `index` (0-based) content: its content streams in order, each decompressed (its raw
    // bytes when decompression fails) and followed by a line feed. The content of every page read
    // from this document counts against kMaxPdfContentBytes.
    // REQUIRES: index < page_count().
    std::expected<std::string, PdfContentFailure> page_content(std::size_t index);

private:
    PdfDocument(std::unique_ptr<QPDF> pdf, std::stop_token stop);

    std::unique_ptr<QPDF> pdf_;
    std::stop_token stop_;
    std::size_t content_bytes_ = 0;  // the content of the pages read so far
};

}  // namespace vesk
