#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The text events inside elements named exactly `element` (the qualified name as written, the
// prefix matched literally), each followed by one blank. References contribute nothing and split
// the text around them into separate events. A read error ends the collection; what was gathered
// before it is returned.
std::string collect_element_text(std::string_view xml, std::string_view element);

}  // namespace vesk
