/*
 * Drives decode_pdf_content directly. It tokenises a PDF content stream and hands each operator,
 * with its operands, to a sink callback whose boolean result says whether to go on. It returns a
 * Status that fails on malformed syntax.
 */
#include "indexer/documents/pdf_content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// The sink keeps every operation and never asks to stop, so the returned Status covers the whole
// content.
std::vector<PdfOperation> decode_all(std::string_view content, Status& status) {
    std::vector<PdfOperation> operations;
    status = decode_pdf_content(content, [&](const PdfOperation& operation) {
        operations.push_back(operation);
        return true;
    });
    return operations;
}

TEST(PdfContent, SinkCanStopTheDecoding) {
    std::vector<std::string> seen;
    const Status status = decode_pdf_content("BT (a) Tj (b) Tj ( ET", [&](const PdfOperation& operation) {
        seen.push_back(operation.op);
        // Returns false once two operations are seen, so decoding ends before the unterminated "(
        // ET" and the status still succeeds.
        return seen.size() < 2;
    });
    EXPECT_TRUE(status.has_value()) << "the malformed rest is never reached";
    EXPECT_EQ(seen, (std::vector<std::string>{"BT", "Tj"}));
}

TEST(PdfContent, OperationsCarryTheirLeadingOperands) {
    Status status;
    const auto operations = decode_all("BT /F1 12 Tf 1 2 3 4 5 6 cm [(a) 7 (b)] TJ (s) Tj ET", status);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    // Six operators: BT, Tf, cm, TJ, Tj and ET. Numbers, names, strings and arrays are operands
    // attached to the operator after them, not operations.
    ASSERT_EQ(operations.size(), 6u);
    EXPECT_EQ(operations[0].op, "BT");
    EXPECT_TRUE(operations[0].operands.empty());
    EXPECT_EQ(operations[1].op, "Tf");
    EXPECT_EQ(operations[1].operands.size(), 2u);
    EXPECT_EQ(operations[2].op, "cm");
    // cm is given six operands but only kPdfKeptOperands of them are kept, so the count is
    // compared with the constant.
    EXPECT_EQ(operations[2].operands.size(), kPdfKeptOperands);
    ASSERT_EQ(operations[3].operands.size(), 1u);
    const PdfOperand& array = operations[3].operands[0];
    ASSERT_EQ(array.kind, PdfOperand::Kind::Array);
    // The array holds two strings and one number; string_ends has one entry per string only, so
    // array_string(i) yields the i-th string with the number skipped.
    ASSERT_EQ(array.string_ends.size(), 2u);
    EXPECT_EQ(array.array_string(0), "a");
    EXPECT_EQ(array.array_string(1), "b");
    ASSERT_EQ(operations[4].operands.size(), 1u);
    EXPECT_EQ(operations[4].operands[0].kind, PdfOperand::Kind::String);
    EXPECT_EQ(operations[4].operands[0].bytes, "s");
}

TEST(PdfContent, MalformedContentFails) {
    // Each case breaks a different rule: an unterminated string, an unclosed array, a stray
    // bracket, a dictionary closed by a bracket, an operator inside an array, inline image data
    // with no end, and a bad hex digit.
    const std::vector<std::string> malformed = {
        "BT (unterminated Tj ET",       "BT [(a) (b) TJ ET", "BT ] ET", "<< /A 1 ]", "[ (a) Tj ]",
        "BI /W 1 /H 1 ID \x01\x02\x03", "BT <4G> Tj ET",
    };
    for (const std::string& content : malformed) {
        Status status;
        decode_all(content, status);
        EXPECT_FALSE(status.has_value()) << content;
    }
}

TEST(PdfContent, EmptyContentHasNoOperations) {
    Status status;
    // Empty input and input that is only a comment both decode to no operations and still succeed.
    EXPECT_TRUE(decode_all("", status).empty());
    EXPECT_TRUE(status.has_value());
    EXPECT_TRUE(decode_all("  % only a comment\n", status).empty());
    EXPECT_TRUE(status.has_value());
}

}  // namespace
}  // namespace vesk
