#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk {

// One operand of a content-stream operation, reduced to what text extraction reads.
struct PdfOperand {
    enum class Kind { String, Array, Other };

    Kind kind = Kind::Other;
    // String: its bytes (literal and hexadecimal strings alike, escapes resolved).
    // Array: the bytes of its string elements one after another; nested values are not kept.
    std::string bytes;
    std::vector<std::uint32_t> string_ends;  // Array: where each string element ends in `bytes`

    // Array: the i-th string element. REQUIRES: i < string_ends.size().
    std::string_view array_string(std::size_t i) const;
};

// One operation: the operator and its leading operands. Only the first kPdfKeptOperands operands
// are kept (every text operator reads one of those), so a long run of operands costs no memory.
struct PdfOperation {
    std::string op;
    std::vector<PdfOperand> operands;
};

inline constexpr std::size_t kPdfKeptOperands = 3;

// Decodes page content into operations, handing each to `on_operation` in order; decoding stops,
// successfully, when `on_operation` returns false. Fails at the first malformed token, unbalanced
// bracket, operator inside an array or dictionary, or inline image without its end; operations
// before the failure have been handed on already.
using PdfOperationSink = std::function<bool(const PdfOperation&)>;
Status decode_pdf_content(std::string_view content, const PdfOperationSink& on_operation);

}  // namespace vesk
