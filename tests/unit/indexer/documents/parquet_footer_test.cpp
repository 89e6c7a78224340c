/*
 * Checks that the Parquet footer reader either returns the row count and top-level field tree, or
 * fails with a message that names the problem. Each input becomes bytes, read_bytes writes them to
 * a temporary file, and read_parquet_metadata reads that file back. Valid files come from the
 * shared builder. Footers the builder cannot express are written field by field with the Thrift
 * compact protocol and then framed. The rejections form one parameterized test whose cases only
 * need a message substring, grouped into framing, Thrift and schema failures.
 */
#include "indexer/documents/parquet_footer.hpp"

#include <gtest/gtest.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "indexer/documents/parquet_footer_decoder.hpp"
#include "indexer/documents/parquet_schema_tree.hpp"
#include "support/case_names.hpp"
#include "support/parquet_builder.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using namespace testing::parquet_code;
using testing::SchemaElementSpec;
namespace wire = apache::thrift::protocol;
using Protocol = wire::TCompactProtocolT<apache::thrift::transport::TMemoryBuffer>;

// The reader takes a path, so the bytes go through a file. The workspace is dropped on return,
// which is harmless because the metadata comes back by value inside the Result.
Result<ParquetMetadata> read_bytes(const std::string& bytes) {
    testing::TempWorkspace workspace;
    return read_parquet_metadata(workspace.write("data.parquet", bytes).string());
}

// Hand-written Thrift for footers the builder would never produce.
std::string thrift_bytes(const std::function<void(Protocol&)>& write) {
    // The protocol writes into a growable in-memory buffer, and its whole contents are taken as
    // one string once the callback returns.
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    Protocol out(buffer);
    write(out);
    return buffer->getBufferAsString();
}

// Opens field 2 as a list of structs claiming declared_size elements, writes one empty element and
// closes nothing. If the reader went on reading elements it would fail with end-of-data instead,
// so the expected "size limit" means it rejects on the declared size alone; 1u << 30 claims
// 1073741824 elements.
std::string footer_with_schema_list_header(std::uint32_t declared_size) {
    return thrift_bytes([&](Protocol& out) {
        out.writeStructBegin("");
        out.writeFieldBegin("", wire::T_LIST, 2);
        out.writeListBegin(wire::T_STRUCT, declared_size);
        out.writeStructBegin("");
        out.writeFieldStop();
        out.writeStructEnd();
    });
}

// Opens depth structs under field id 99, each inside the last, then closes them innermost first.
// Skipping them needs one level per struct, so 200 levels must reach the reader's depth limit
// rather than its end of input.
std::string footer_with_nested_unknown_field(int depth) {
    return thrift_bytes([&](Protocol& out) {
        out.writeStructBegin("");
        for (int i = 0; i < depth; ++i) {
            out.writeFieldBegin("", wire::T_STRUCT, 99);
            out.writeStructBegin("");
        }
        for (int i = 0; i < depth; ++i) {
            out.writeFieldStop();
            out.writeStructEnd();
            out.writeFieldEnd();
        }
        out.writeFieldStop();
        out.writeStructEnd();
    });
}

// Builds a chain root, g, g, ..., leaf in which the root and every group claim one child. The
// chain under the root is therefore groups + 1 elements deep; nested_groups(1) gives root, g,
// leaf.
std::vector<SchemaElementSpec> nested_groups(int groups) {
    std::vector<SchemaElementSpec> schema = {testing::schema_root(1)};
    for (int i = 0; i < groups; ++i) schema.push_back(testing::group_element("g", kOptional, 1));
    schema.push_back(testing::primitive_element("leaf", kOptional, kInt32));
    return schema;
}

std::string file_with_one_field(SchemaElementSpec field) {
    return testing::build_parquet_file(1, {testing::schema_root(1), std::move(field)});
}

// A required primitive named c of the given physical type, the single column in most schema cases.
SchemaElementSpec column(std::int32_t type) { return testing::primitive_element("c", kRequired, type); }

// nested_groups(1) yields one top-level group holding the leaf, so fields is a tree: the group
// appears once at top level and the leaf sits in the group's own fields.
TEST(ParquetFooter, ReadsRowsAndTopLevelFields) {
    auto metadata = read_bytes(testing::build_parquet_file(42, nested_groups(1)));
    ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
    EXPECT_EQ(metadata->num_rows, 42);
    ASSERT_EQ(metadata->fields.size(), 1u);
    EXPECT_TRUE(metadata->fields[0].is_group);
    ASSERT_EQ(metadata->fields[0].fields.size(), 1u);
    EXPECT_EQ(metadata->fields[0].fields[0].name, "leaf");
}

// Field 6 at top level and map field 42 inside the one schema element must be skipped by their
// wire types. Field 3, written after them, still has to read as 5 rows, so any misjudged skip
// length shows up. The lone element acts as the root and declares no children, so no fields come
// back.
TEST(ParquetFooter, UnknownFieldsAreSkipped) {
    const std::string footer = thrift_bytes([](Protocol& out) {
        out.writeStructBegin("");
        out.writeFieldBegin("", wire::T_STRING, 6);
        out.writeString("created by a test");
        out.writeFieldEnd();
        out.writeFieldBegin("", wire::T_LIST, 2);
        out.writeListBegin(wire::T_STRUCT, 1);
        out.writeStructBegin("");
        out.writeFieldBegin("", wire::T_STRING, 4);
        out.writeString("schema");
        out.writeFieldEnd();
        out.writeFieldBegin("", wire::T_MAP, 42);
        out.writeMapBegin(wire::T_I32, wire::T_STRING, 1);
        out.writeI32(1);
        out.writeString("x");
        out.writeMapEnd();
        out.writeFieldEnd();
        out.writeFieldStop();
        out.writeStructEnd();
        out.writeListEnd();
        out.writeFieldEnd();
        out.writeFieldBegin("", wire::T_I64, 3);
        out.writeI64(5);
        out.writeFieldEnd();
        out.writeFieldStop();
        out.writeStructEnd();
    });
    auto metadata = read_bytes(testing::frame_parquet_footer(footer));
    ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
    EXPECT_EQ(metadata->num_rows, 5);
    EXPECT_TRUE(metadata->fields.empty());
}

// kMaxParquetSchemaDepth - 1 groups plus the leaf make a chain exactly kMaxParquetSchemaDepth deep
// under the root, the deepest accepted; the Schema table tries one more.
TEST(ParquetFooter, NestingUpToTheLimitIsRead) {
    auto metadata = read_bytes(testing::build_parquet_file(1, nested_groups(kMaxParquetSchemaDepth - 1)));
    ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
}

// One rejection case: label names the instance, reason must occur somewhere in the error message,
// and bytes are the entire file content.
struct BadFile {
    const char* label;
    const char* reason;  // a part of the expected message
    std::string bytes;
};

class ParquetFooterRejects : public ::testing::TestWithParam<BadFile> {};

TEST_P(ParquetFooterRejects, FailsCleanly) {
    auto metadata = read_bytes(GetParam().bytes);
    ASSERT_FALSE(metadata.has_value());
    // Matching a substring lets the wording around the reason change; the full message is printed
    // when the check fails.
    EXPECT_NE(metadata.error().message().find(GetParam().reason), std::string::npos) << metadata.error().message();
}

// Overwrites the 4-byte little-endian footer length stored just before the 4-byte trailing magic,
// bytes size-8 to size-5. For 0xFFFFFFF0 they become F0 FF FF FF.
std::string with_footer_length(std::string file, std::uint32_t length) {
    for (int i = 0; i < 4; ++i)
        file[file.size() - 8 + static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
    return file;
}

// Frames only the first half of a valid footer, so decoding runs out of input partway through a
// field.
std::string truncated_footer() {
    const std::string footer = testing::parquet_footer_bytes(3, {testing::schema_root(1), column(kInt64)});
    return testing::frame_parquet_footer(footer.substr(0, footer.size() / 2));
}

// Copies the element, applies one edit and returns the copy, so a case can start from a valid
// column and break one property inline.
SchemaElementSpec with(SchemaElementSpec element, const std::function<void(SchemaElementSpec&)>& change) {
    change(element);
    return element;
}

// A valid one-row file with a single int32 column; the framing cases damage its bytes rather than
// build broken files from scratch.
const std::string kValid = testing::build_parquet_file(1, {testing::schema_root(1), column(kInt32)});

// A file is 4 bytes of magic, the footer, its 4-byte length and 4 more bytes of magic, so 12 bytes
// are framing. A length of kValid.size() - 11 is one byte more than can fit: for a 100-byte file
// the largest fitting length is 88, and the case writes 89. Trailing PARE marks an encrypted
// footer and is reported apart from a bad magic.
INSTANTIATE_TEST_SUITE_P(
    Framing, ParquetFooterRejects,
    ::testing::Values(BadFile{"empty_file", "too small", ""},
                      BadFile{"shorter_than_the_framing", "too small", "PAR1\x00\x00\x00PAR"},
                      BadFile{"no_trailing_magic", "PAR1 magic", kValid.substr(0, kValid.size() - 1) + "X"},
                      BadFile{"no_leading_magic", "PAR1 magic", "XXXX" + kValid.substr(4)},
                      BadFile{"encrypted_footer", "Encrypted", kValid.substr(0, kValid.size() - 4) + "PARE"},
                      BadFile{"footer_length_beyond_the_file", "exceeds the file size",
                              with_footer_length(kValid, 0xFFFFFFF0u)},
                      BadFile{"footer_length_one_past_the_file", "exceeds the file size",
                              with_footer_length(kValid, static_cast<std::uint32_t>(kValid.size() - 11))},
                      BadFile{"garbage_footer", "Failed to decode",
                              testing::frame_parquet_footer("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF")},
                      BadFile{"truncated_footer", "No more data", truncated_footer()},
                      BadFile{"empty_footer", "No more data", testing::frame_parquet_footer("")}),
    testing::LabelledCase());

// The two list cases differ only in scale: a huge count, and the smallest count over
// kMaxParquetSchemaElements. A footer holding only the row count must fail for lacking a schema,
// and a row count of -1 is rejected even with a valid empty root.
INSTANTIATE_TEST_SUITE_P(
    Thrift, ParquetFooterRejects,
    ::testing::Values(
        BadFile{"schema_list_claims_a_billion_elements", "size limit",
                testing::frame_parquet_footer(footer_with_schema_list_header(1u << 30))},
        BadFile{"schema_list_past_the_element_limit", "size limit",
                testing::frame_parquet_footer(footer_with_schema_list_header(kMaxParquetSchemaElements + 1))},
        BadFile{"unknown_field_nested_past_the_recursion_limit", "depth limit",
                testing::frame_parquet_footer(footer_with_nested_unknown_field(200))},
        BadFile{"missing_schema", "no schema", testing::frame_parquet_footer(thrift_bytes([](Protocol& out) {
                    // Only field 3, the row count, is written; no schema list follows.
                    out.writeStructBegin("");
                    out.writeFieldBegin("", wire::T_I64, 3);
                    out.writeI64(1);
                    out.writeFieldEnd();
                    out.writeFieldStop();
                    out.writeStructEnd();
                }))},
        BadFile{"negative_row_count", "negative row count",
                testing::build_parquet_file(-1, {testing::schema_root(0)})}),
    testing::LabelledCase());

// Each case starts from a valid column or group and breaks one rule. The rules cover root child
// counts that overrun or fall short of the list, and a missing or unknown name, repetition,
// physical or converted type. They also cover incomplete decimal and time annotations and logical
// types placed on the wrong kind of node.
INSTANTIATE_TEST_SUITE_P(
    Schema, ParquetFooterRejects,
    ::testing::Values(
        BadFile{"no_root", "no root", testing::build_parquet_file(1, {})},
        BadFile{"nesting_one_past_the_limit", "nests deeper",
                testing::build_parquet_file(1, nested_groups(kMaxParquetSchemaDepth))},
        BadFile{"nesting_a_hundred_thousand_deep", "nests deeper",
                testing::build_parquet_file(1, nested_groups(100'000))},
        BadFile{"root_claims_more_children_than_listed", "ends before",
                testing::build_parquet_file(1, {testing::schema_root(0x7FFFFFFF), column(kInt32)})},
        BadFile{"negative_child_count", "negative child count",
                testing::build_parquet_file(1, {testing::schema_root(-1)})},
        BadFile{"elements_after_the_root_tree", "after its root",
                testing::build_parquet_file(1, {testing::schema_root(0), column(kInt32)})},
        BadFile{"field_without_name", "no name",
                file_with_one_field(with(column(kInt32), [](auto& e) { e.name.reset(); }))},
        BadFile{"name_not_utf8", "not UTF-8",
                file_with_one_field(with(column(kInt32), [](auto& e) { e.name = "bad\xFF"; }))},
        BadFile{"field_without_repetition", "no repetition",
                file_with_one_field(with(column(kInt32), [](auto& e) { e.repetition.reset(); }))},
        BadFile{"unknown_repetition", "unknown repetition",
                file_with_one_field(with(column(kInt32), [](auto& e) { e.repetition = 3; }))},
        BadFile{"leaf_without_physical_type", "no physical type",
                file_with_one_field(with(column(kInt32), [](auto& e) { e.type.reset(); }))},
        BadFile{"unknown_physical_type", "unknown physical type", file_with_one_field(column(8))},
        BadFile{"fixed_length_without_length", "fixed-length", file_with_one_field(column(kFixedLenByteArray))},
        BadFile{"unknown_converted_type", "unknown converted type",
                file_with_one_field(with(column(kInt32), [](auto& e) { e.converted_type = 22; }))},
        BadFile{"decimal_without_scale", "precision and scale",
                file_with_one_field(with(column(kInt64),
                                         [](auto& e) {
                                             // Sets a precision but leaves scale unset, which the
                                             // decimal annotation needs as a pair.
                                             e.converted_type = 5;
                                             e.precision = 10;
                                         }))},
        BadFile{"list_converted_type_on_a_leaf", "does not fit a primitive",
                file_with_one_field(with(column(kInt32), [](auto& e) { e.converted_type = 3; }))},
        BadFile{"string_logical_type_on_a_group", "does not fit a group",
                testing::build_parquet_file(1, {testing::schema_root(1),
                                                with(testing::group_element("g", kOptional, 1),
                                                     [](auto& e) { e.logical = testing::logical_type(1); }),
                                                column(kInt32)})},
        BadFile{"unsupported_logical_type", "unsupported logical type",
                file_with_one_field(with(column(kInt32), [](auto& e) { e.logical = testing::logical_type(15); }))},
        BadFile{"integer_of_twelve_bits", "12 bits",
                file_with_one_field(with(column(kInt32),
                                         [](auto& e) {
                                             // The expected message quotes the width, so the
                                             // rejected width must appear in the error text.
                                             e.logical = testing::logical_type(10);
                                             e.logical->bit_width = 12;
                                             e.logical->is_signed = true;
                                         }))},
        BadFile{"timestamp_without_unit", "time unit",
                file_with_one_field(with(column(kInt64),
                                         [](auto& e) {
                                             // Timestamp annotation with the UTC flag set but no
                                             // unit.
                                             e.logical = testing::logical_type(8);
                                             e.logical->is_adjusted_to_utc = true;
                                         }))},
        BadFile{"decimal_logical_without_precision", "incomplete decimal",
                file_with_one_field(with(column(kInt64),
                                         [](auto& e) {
                                             // Scale without precision, which the reader reports
                                             // as an incomplete decimal.
                                             e.logical = testing::logical_type(5);
                                             e.logical->scale = 2;
                                         }))}),
    testing::LabelledCase());

}  // namespace
}  // namespace vesk
