/*
 * Builds the failure reported when a document's text passes kMaxDocumentTextBytes.
 */
#include "indexer/documents/document_limits.hpp"

#include <fmt/format.h>

namespace vesk {

Error document_text_too_large() {
    return Error(fmt::format("Document text exceeds the limit of {} bytes", kMaxDocumentTextBytes));
}

}  // namespace vesk
