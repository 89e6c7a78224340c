#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_read.hpp"
#include "graph/symbol.hpp"

namespace vesk {

// Each reader takes either a path, which it opens with RegularFile::open, or a file already open,
// which it reads from its start; its messages name the file by the path, or by `name`. A reader
// of an open file stops inflating once `stop` is requested, and fails.

// The text of a Word file's main part (word/document.xml): every run text, each followed by
// one blank. Fails when the file is no readable ZIP archive, the part is missing, cannot be
// inflated within the ZIP limits or is not UTF-8, or its text passes kMaxDocumentTextBytes. Malformed XML part-way keeps the text before it.
Result<std::string> extract_docx_text(const std::string& path);
Result<std::string> extract_docx_text(const RegularFile& file, const std::string& name, std::stop_token stop = {});

// The one outline symbol of a Word file, "Word Document", with an excerpt of its text.
Symbol make_word_outline_symbol(std::string_view text);

// One symbol "Slide {i}" per entry ppt/slides/slide*.xml, numbered in ascending byte order of
// the entry names, each with an excerpt of its text. Fails when the file is no readable ZIP
// archive, a slide entry cannot be read or the text of all slides passes kMaxDocumentTextBytes.
Result<std::vector<Symbol>> extract_pptx_slides(const std::string& path);
Result<std::vector<Symbol>> extract_pptx_slides(const RegularFile& file, const std::string& name,
                                                std::stop_token stop = {});

// One symbol "Sheet: {}" per sheet element of xl/workbook.xml, in document order. A workbook
// part that cannot be opened yields no symbols; one that cannot be read, or a sheet name with an
// unresolvable reference, fails.
Result<std::vector<Symbol>> extract_xlsx_sheets(const std::string& path);
Result<std::vector<Symbol>> extract_xlsx_sheets(const RegularFile& file, const std::string& name,
                                                std::stop_token stop = {});

}  // namespace vesk
