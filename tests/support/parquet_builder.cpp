/*
 * Hand-encodes a Parquet footer, a FileMetaData struct in Thrift's compact protocol, with no
 * column data or row groups. The spec structs hold optionals, and the write_ helpers emit a field
 * only when its optional has a value. parquet_footer_bytes nests the schema elements into the
 * metadata, and frame_parquet_footer wraps the result with the PAR1 magic and the length trailer.
 */
#include "support/parquet_builder.hpp"

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <memory>

namespace vesk::testing {

namespace {

using apache::thrift::protocol::TCompactProtocolT;
using apache::thrift::transport::TMemoryBuffer;
using Protocol = TCompactProtocolT<TMemoryBuffer>;
namespace wire = apache::thrift::protocol;

// Field names are left empty because the compact protocol writes only the id and type of a field.
void write_i32(Protocol& out, std::int16_t id, const std::optional<std::int32_t>& value) {
    if (!value) return;
    out.writeFieldBegin("", wire::T_I32, id);
    out.writeI32(*value);
    out.writeFieldEnd();
}

void write_bool(Protocol& out, std::int16_t id, const std::optional<bool>& value) {
    if (!value) return;
    out.writeFieldBegin("", wire::T_BOOL, id);
    out.writeBool(*value);
    out.writeFieldEnd();
}

// Writes field `id` as a struct that holds no fields.
void write_empty_struct(Protocol& out, std::int16_t id) {
    out.writeFieldBegin("", wire::T_STRUCT, id);
    out.writeStructBegin("");
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeFieldEnd();
}

// Writes every set field of the spec into the struct of the union member. Ids 1 and 2 are reused
// for different payload fields, so a spec should set only the fields its member defines: scale and
// is_adjusted_to_utc together would write id 1 twice.
void write_logical_payload(Protocol& out, const LogicalTypeSpec& logical) {
    write_i32(out, 1, logical.scale);
    write_i32(out, 2, logical.precision);
    write_bool(out, 1, logical.is_adjusted_to_utc);
    // The time unit is a struct at id 2 holding one empty struct, whose field id selects the unit.
    // For example, unit 2 writes an empty member 2.
    if (logical.unit) {
        out.writeFieldBegin("", wire::T_STRUCT, 2);
        out.writeStructBegin("");
        write_empty_struct(out, *logical.unit);
        out.writeFieldStop();
        out.writeStructEnd();
        out.writeFieldEnd();
    }
    if (logical.bit_width) {
        out.writeFieldBegin("", wire::T_BYTE, 1);
        out.writeByte(*logical.bit_width);
        out.writeFieldEnd();
    }
    write_bool(out, 2, logical.is_signed);
}

// Field 10 of a schema element is a LogicalType union: an outer struct with exactly one member,
// numbered `member`, whose own struct carries the payload.
void write_logical(Protocol& out, const LogicalTypeSpec& logical) {
    out.writeFieldBegin("logicalType", wire::T_STRUCT, 10);
    out.writeStructBegin("LogicalType");
    out.writeFieldBegin("", wire::T_STRUCT, logical.member);
    out.writeStructBegin("");
    write_logical_payload(out, logical);
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeFieldEnd();
}

void write_element(Protocol& out, const SchemaElementSpec& element) {
    out.writeStructBegin("SchemaElement");
    write_i32(out, 1, element.type);
    write_i32(out, 2, element.type_length);
    write_i32(out, 3, element.repetition);
    if (element.name) {
        out.writeFieldBegin("name", wire::T_STRING, 4);
        out.writeString(*element.name);
        out.writeFieldEnd();
    }
    write_i32(out, 5, element.num_children);
    write_i32(out, 6, element.converted_type);
    write_i32(out, 7, element.scale);
    write_i32(out, 8, element.precision);
    write_i32(out, 9, element.field_id);
    if (element.logical) write_logical(out, *element.logical);
    out.writeFieldStop();
    out.writeStructEnd();
}

}  // namespace

LogicalTypeSpec logical_type(std::int16_t member) {
    LogicalTypeSpec logical;
    logical.member = member;
    return logical;
}

SchemaElementSpec schema_root(std::int32_t children) {
    SchemaElementSpec root;
    root.name = "schema";
    root.num_children = children;
    return root;
}

SchemaElementSpec primitive_element(std::string name, std::int32_t repetition, std::int32_t type) {
    SchemaElementSpec element;
    element.name = std::move(name);
    element.repetition = repetition;
    element.type = type;
    return element;
}

SchemaElementSpec group_element(std::string name, std::int32_t repetition, std::int32_t children) {
    SchemaElementSpec element;
    element.name = std::move(name);
    element.repetition = repetition;
    element.num_children = children;
    return element;
}

std::string parquet_footer_bytes(std::int64_t num_rows, const std::vector<SchemaElementSpec>& schema) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    Protocol out(buffer);
    out.writeStructBegin("FileMetaData");
    write_i32(out, 1, 1);
    out.writeFieldBegin("schema", wire::T_LIST, 2);
    // The list length written here is the number of specs. The root's num_children must agree with
    // the elements that follow for a reader to walk them, and nothing here checks that.
    out.writeListBegin(wire::T_STRUCT, static_cast<std::uint32_t>(schema.size()));
    for (const SchemaElementSpec& element : schema) write_element(out, element);
    out.writeListEnd();
    out.writeFieldEnd();
    out.writeFieldBegin("num_rows", wire::T_I64, 3);
    out.writeI64(num_rows);
    out.writeFieldEnd();
    // row_groups is always written as an empty list, whatever num_rows says.
    out.writeFieldBegin("row_groups", wire::T_LIST, 4);
    out.writeListBegin(wire::T_STRUCT, 0);
    out.writeListEnd();
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
    return buffer->getBufferAsString();
}

std::string frame_parquet_footer(std::string_view footer) {
    std::string file = "PAR1";
    file += footer;
    const auto length = static_cast<std::uint32_t>(footer.size());
    // Appends the footer length, least significant byte first: a 300-byte footer gives 2C 01 00
    // 00.
    for (int shift = 0; shift < 32; shift += 8) file += static_cast<char>((length >> shift) & 0xFF);
    file += "PAR1";
    return file;
}

std::string build_parquet_file(std::int64_t num_rows, const std::vector<SchemaElementSpec>& schema) {
    return frame_parquet_footer(parquet_footer_bytes(num_rows, schema));
}

}  // namespace vesk::testing
