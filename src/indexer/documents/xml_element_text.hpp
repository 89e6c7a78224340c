#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesk {

// The text events inside elements named exactly `element` (the qualified name as written, the
// prefix matched literally), each followed by one blank. References contribute nothing and split
// the text around them into separate events. A read error ends the collection; what was gathered
// before it is returned. Fails with document_text_too_large() as soon as the text would pass
// `limit` bytes, the part of the document's text limit that is left.
Result<std::string> collect_element_text(std::string_view xml, std::string_view element, std::size_t limit);

}  // namespace vesk
