/*
 * Turns page content into PdfOperations by reading qpdf tokens one at a time. Operands collect in
 * operation_ until an operator word hands the operation to the sink and starts a fresh one. A
 * stack of open brackets tracks arrays and dictionaries, and only the outermost one becomes an
 * operand. Each decoder holds the sink by reference and runs once. decode_pdf_content turns any
 * exception from qpdf into a failed Status.
 */
#include "indexer/documents/pdf_content.hpp"

// qpdf without its deprecated PointerHolder: std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4

#include <exception>
#include <memory>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace vesk {

std::string_view PdfOperand::array_string(std::size_t i) const {
    // string_ends holds cumulative end offsets. For example, the strings "ab" and "c" give bytes
    // "abc" and ends {2, 3}, so element 1 is the substring from 2 of length 1, "c".
    const std::size_t start = i == 0 ? 0 : string_ends[i - 1];
    return std::string_view(bytes).substr(start, string_ends[i] - start);
}

namespace {

using Token = QPDFTokenizer::Token;

// Tokens in, operations out. Values nested in arrays and dictionaries are tracked only as far
// as text extraction needs: the direct string elements of a top-level array.
class ContentDecoder {
public:
    ContentDecoder(std::string_view content, const PdfOperationSink& on_operation)
        : input_(std::make_shared<BufferInputSource>("page content", std::string(content))),
          on_operation_(on_operation) {
        // With this set, end of input comes back as a tt_eof token rather than an error, so run
        // can check for brackets still open.
        tokenizer_.allowEOF();
    }

    Status run() {
        while (true) {
            // The true argument returns a malformed token as tt_bad instead of throwing, so handle
            // reports it with its own message.
            const Token token = tokenizer_.readToken(input_, "page content", true);
            if (token.getType() == QPDFTokenizer::tt_eof) {
                if (!open_.empty()) return fail("unterminated array or dictionary in page content");
                return {};
            }
            if (auto handled = handle(token); !handled) return handled;
            // Once the sink declines, decoding ends successfully without reading the rest of the
            // content.
            if (stopped_) return {};
        }
    }

private:
    Status handle(const Token& token) {
        switch (token.getType()) {
            case QPDFTokenizer::tt_bad:
                return fail("bad token in page content: {}", token.getErrorMessage());
            case QPDFTokenizer::tt_array_open:
            case QPDFTokenizer::tt_dict_open:
                open_.push_back(token.getType() == QPDFTokenizer::tt_array_open ? '[' : '<');
                // Only the outermost opener starts a new pending_. Nested openers only go on the
                // stack, so their contents never become operands of their own. A dictionary stays
                // Kind::Other.
                if (open_.size() == 1) {
                    pending_ = PdfOperand{};
                    pending_.kind = open_.back() == '[' ? PdfOperand::Kind::Array : PdfOperand::Kind::Other;
                }
                return {};
            case QPDFTokenizer::tt_array_close:
            case QPDFTokenizer::tt_dict_close:
                return close(token.getType() == QPDFTokenizer::tt_array_close ? '[' : '<');
            case QPDFTokenizer::tt_string:
                add_string(token.getValue());
                return {};
            case QPDFTokenizer::tt_word:
                if (!open_.empty()) return fail("operator {} inside an array or dictionary", token.getValue());
                return finish_operation(token.getValue());
            default:
                // Numbers, names and other values still take an operand slot at top level, keeping
                // the positions of later operands. Inside brackets they are dropped.
                if (open_.empty()) push_operand(PdfOperand{});
                return {};
        }
    }

    Status close(char opener) {
        // A closer must match the innermost opener, so "[ >>" fails.
        if (open_.empty() || open_.back() != opener)
            return fail("unbalanced {} in page content", opener == '[' ? ']' : '>');
        open_.pop_back();
        // Closing the outermost bracket emits the whole array or dictionary as one operand.
        if (open_.empty()) push_operand(std::move(pending_));
        return {};
    }

    void add_string(const std::string& value) {
        if (open_.empty()) {
            PdfOperand operand;
            operand.kind = PdfOperand::Kind::String;
            operand.bytes = value;
            push_operand(std::move(operand));
        } else if (open_.size() == 1 && pending_.kind == PdfOperand::Kind::Array &&
                   operation_.operands.size() < kPdfKeptOperands) {
            pending_.bytes += value;
            pending_.string_ends.push_back(static_cast<std::uint32_t>(pending_.bytes.size()));
        }
    }

    void push_operand(PdfOperand operand) {
        if (operation_.operands.size() < kPdfKeptOperands) operation_.operands.push_back(std::move(operand));
    }

    Status finish_operation(const std::string& op) {
        operation_.op = op;
        stopped_ = !on_operation_(operation_);
        // The operation is reset after the sink sees it. Operands past kPdfKeptOperands were
        // already dropped in push_operand.
        operation_ = PdfOperation{};
        // ID is handed to the sink first. The image is then skipped even when the sink has asked
        // to stop.
        if (op == "ID") return skip_inline_image();
        return {};
    }

    // The image data after ID runs up to EI; it is binary and holds no operations.
    Status skip_inline_image() {
        char separator = 0;
        // This consumes the single whitespace byte that follows ID. expectInlineImage then makes
        // the next token the raw image bytes up to EI.
        input_->read(&separator, 1);
        tokenizer_.expectInlineImage(input_);
        const Token image = tokenizer_.readToken(input_, "page content", true);
        if (image.getType() != QPDFTokenizer::tt_inline_image) return fail("inline image without EI in page content");
        return {};
    }

    std::shared_ptr<InputSource> input_;
    QPDFTokenizer tokenizer_;
    const PdfOperationSink& on_operation_;
    std::vector<char> open_;  // the brackets open at this point, innermost last
    PdfOperand pending_;      // the top-level array or dictionary being read
    PdfOperation operation_;
    bool stopped_ = false;  // the sink wants no more operations
};

}  // namespace

Status decode_pdf_content(std::string_view content, const PdfOperationSink& on_operation) {
    try {
        return ContentDecoder(content, on_operation).run();
    } catch (const std::exception& e) {
        // Operations handed to the sink before the exception stay handed on.
        return fail("Failed to decode page content: {}", e.what());
    }
}

}  // namespace vesk
