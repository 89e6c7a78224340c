#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_read.hpp"
#include "graph/symbol.hpp"

namespace vesk {

// The text that the PDF at `path` shows through Tj, ', " and TJ, page by page: each shown piece
// trimmed and followed by a blank (a TJ array's pieces run together before its blank), a line
// feed at each ET. Bytes are taken as UTF-8 with U+FFFD for malformed sequences; no font encoding
// applies. A page whose content cannot be decoded adds nothing. Fails when the file cannot be
// loaded, the content of its pages inflates past kMaxPdfContentBytes or the text passes
// kMaxDocumentTextBytes.
Result<std::string> extract_pdf_text(const std::string& path);

// extract_pdf_text of the file open in `file`, read from its start; messages name it `name`.
Result<std::string> extract_pdf_text(const RegularFile& file, const std::string& name);

// One module symbol "Page {i}" per page at line i, column 1; page 1 carries the excerpt of the
// whole text as its signature. The file is loaded once for both. A failure to extract the text
// leaves page 1 without a signature, except for content or text past their limits, which fails
// the file. Fails when the file cannot be loaded; no pages give no symbols.
Result<std::vector<Symbol>> extract_pdf_pages(const std::string& path);

// extract_pdf_pages of the file open in `file`, read from its start; messages name it `name`.
// Once `stop` is requested the decoding of page content stops and the file fails.
Result<std::vector<Symbol>> extract_pdf_pages(const RegularFile& file, const std::string& name,
                                              std::stop_token stop = {});

}  // namespace vesk
