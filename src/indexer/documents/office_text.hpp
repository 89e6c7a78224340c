#pragma once

#include <string>

#include "base/error.hpp"
#include "base/file_read.hpp"

namespace vesk {

// Each reader takes either a path, which it opens with RegularFile::open, or a file already open,
// which it reads from its start; its messages name the file by the path, or by `name`.

// The text events inside "a:t" elements of every slide entry (ppt/slides/slide*.xml, archive
// order), each followed by a blank. Fails when the file is no ZIP archive, an entry's header or
// a slide cannot be read, or the text of all slides passes kMaxDocumentTextBytes; malformed XML
// ends only that slide's text.
Result<std::string> read_pptx_text(const std::string& path);
Result<std::string> read_pptx_text(const RegularFile& file, const std::string& name);

// The text events inside "t" elements of xl/sharedStrings.xml, each followed by a blank; empty
// when that entry is missing or cannot be opened. Fails when the file is no ZIP archive, the
// entry cannot be read or its text passes kMaxDocumentTextBytes.
Result<std::string> read_xlsx_text(const std::string& path);
Result<std::string> read_xlsx_text(const RegularFile& file, const std::string& name);

}  // namespace vesk
