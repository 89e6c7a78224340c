#pragma once

#include <string>

#include "base/error.hpp"

namespace vesk {

// The text events inside "a:t" elements of every slide entry (ppt/slides/slide*.xml, archive
// order), each followed by a blank. Fails when the file is no ZIP archive, an entry's header or
// a slide cannot be read, or the text of all slides passes kMaxDocumentTextBytes; malformed XML
// ends only that slide's text.
Result<std::string> read_pptx_text(const std::string& path);

// The text events inside "t" elements of xl/sharedStrings.xml, each followed by a blank; empty
// when that entry is missing or cannot be opened. Fails when the file is no ZIP archive, the
// entry cannot be read or its text passes kMaxDocumentTextBytes.
Result<std::string> read_xlsx_text(const std::string& path);

}  // namespace vesk
