#pragma once

#include <cstddef>

#include "base/error.hpp"

namespace vesk {

// The most text one document may yield, all of its pages, slides or parts together. The text of
// a thousand-page book comes to a few megabytes; a small file that inflates, or names one shared
// stream on every page, can come to gigabytes, which the search would then hold as terms. Past
// this limit the document fails as a whole.
inline constexpr std::size_t kMaxDocumentTextBytes = std::size_t{16} << 20;

// The failure of a document whose text passes kMaxDocumentTextBytes.
Error document_text_too_large();

}  // namespace vesk
