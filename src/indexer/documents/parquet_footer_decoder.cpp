/*
 * Decodes the Thrift compact bytes of a Parquet FileMetaData into the Raw structs, keeping only
 * the field ids the outline needs. read_struct drives every struct: it reads field headers until
 * T_STOP and offers each field to a callback, skipping the field when the callback declines. The
 * nested readers are all such callbacks, from the file metadata down through the schema list, each
 * schema element and its logical type, to the member payloads and the time unit. The Thrift reader
 * reports malformed input by throwing, and decode_parquet_footer turns any std::exception into a
 * failed Result.
 */
#include "indexer/documents/parquet_footer_decoder.hpp"

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <exception>
#include <memory>

namespace vesk {

namespace {

using apache::thrift::protocol::TCompactProtocolT;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using Protocol = TCompactProtocolT<TMemoryBuffer>;

// Reads one struct, handing each field to `read_field(type, id)`; a field it does not take
// (returns false) is skipped, which keeps unknown and mistyped fields harmless.
template <typename ReadField>
void read_struct(Protocol& protocol, ReadField&& read_field) {
    // The protocol's begin calls need a string out-parameter; its value is never used.
    std::string name;
    protocol.readStructBegin(name);
    while (true) {
        TType type = apache::thrift::protocol::T_STOP;
        std::int16_t id = 0;
        protocol.readFieldBegin(name, type, id);
        if (type == apache::thrift::protocol::T_STOP) break;
        // A callback that returns true must have read exactly the field's value, and one that
        // returns false must have read nothing; otherwise the next readFieldBegin starts in the
        // middle of a value.
        if (!read_field(type, id)) protocol.skip(type);
        protocol.readFieldEnd();
    }
    protocol.readStructEnd();
}

// A type mismatch returns before reading, so read_struct skips the value; when a field id repeats,
// the last occurrence wins.
bool read_i32(Protocol& protocol, TType type, std::optional<std::int32_t>& out) {
    if (type != apache::thrift::protocol::T_I32) return false;
    std::int32_t value = 0;
    protocol.readI32(value);
    out = value;
    return true;
}

bool read_bool(Protocol& protocol, TType type, std::optional<bool>& out) {
    if (type != apache::thrift::protocol::T_BOOL) return false;
    bool value = false;
    protocol.readBool(value);
    out = value;
    return true;
}

bool is_struct(TType type) { return type == apache::thrift::protocol::T_STRUCT; }

// TimeUnit is a union of empty structs; only which member is present matters.
void read_time_unit(Protocol& protocol, RawLogicalType& logical) {
    // Every union member is skipped, so only its id and a count are kept; with two members
    // present, unit_member holds the second id and unit_member_count is 2, which convert_time_unit
    // rejects.
    read_struct(protocol, [&](TType, std::int16_t id) {
        logical.unit_member = id;
        ++logical.unit_member_count;
        return false;
    });
}

// The payload of TIME and TIMESTAMP: 1 isAdjustedToUTC, 2 unit.
void read_time_type(Protocol& protocol, RawLogicalType& logical) {
    read_struct(protocol, [&](TType type, std::int16_t id) {
        // A mistyped flag is skipped and leaves is_adjusted_to_utc unset, which later surfaces as
        // an incomplete time type.
        if (id == 1) return read_bool(protocol, type, logical.is_adjusted_to_utc);
        if (id == 2 && is_struct(type)) {
            read_time_unit(protocol, logical);
            return true;
        }
        return false;
    });
}

void read_logical_member(Protocol& protocol, std::int16_t id, RawLogicalType& logical) {
    // Only these members have payload fields that are kept; every other member's payload is
    // skipped whole as a struct, which matches the struct type read_logical_type has already
    // checked. All payloads write into the one `logical`, so several members can mix their fields;
    // member_count exposes that case.
    constexpr std::int16_t kDecimal = 5, kTime = 7, kTimestamp = 8, kInteger = 10;
    if (id == kDecimal) {
        read_struct(protocol, [&](TType type, std::int16_t field) {
            if (field == 1) return read_i32(protocol, type, logical.scale);
            if (field == 2) return read_i32(protocol, type, logical.precision);
            return false;
        });
    } else if (id == kTime || id == kTimestamp) {
        read_time_type(protocol, logical);
    } else if (id == kInteger) {
        read_struct(protocol, [&](TType type, std::int16_t field) {
            // The bit width is an 8-bit value on the wire, so only T_BYTE is read; any other type
            // is skipped and leaves bit_width unset.
            if (field == 1 && type == apache::thrift::protocol::T_BYTE) {
                std::int8_t width = 0;
                protocol.readByte(width);
                logical.bit_width = width;
                return true;
            }
            if (field == 2) return read_bool(protocol, type, logical.is_signed);
            return false;
        });
    } else {
        protocol.skip(apache::thrift::protocol::T_STRUCT);
    }
}

RawLogicalType read_logical_type(Protocol& protocol) {
    RawLogicalType logical;
    read_struct(protocol, [&](TType type, std::int16_t id) {
        // A member that is not a struct is skipped without being counted, so it changes neither
        // `member` nor `member_count`.
        if (!is_struct(type)) return false;
        logical.member = id;
        ++logical.member_count;
        read_logical_member(protocol, id, logical);
        return true;
    });
    return logical;
}

RawSchemaElement read_schema_element(Protocol& protocol) {
    RawSchemaElement element;
    // The field ids follow the SchemaElement numbering: 1 type, 2 type_length, 3 repetition_type,
    // 4 name, 5 num_children, 6 converted_type, 7 scale, 8 precision, 9 field_id, 10 logicalType.
    read_struct(protocol, [&](TType type, std::int16_t id) {
        switch (id) {
            case 1:
                return read_i32(protocol, type, element.type);
            case 2:
                return read_i32(protocol, type, element.type_length);
            case 3:
                return read_i32(protocol, type, element.repetition_type);
            case 4:
                if (type != apache::thrift::protocol::T_STRING) return false;
                // The optional is engaged before readString fills it in place, so `name` stays
                // unset only when field 4 is absent or mistyped.
                element.name.emplace();
                protocol.readString(*element.name);
                return true;
            case 5:
                return read_i32(protocol, type, element.num_children);
            case 6:
                return read_i32(protocol, type, element.converted_type);
            case 7:
                return read_i32(protocol, type, element.scale);
            case 8:
                return read_i32(protocol, type, element.precision);
            case 9:
                return read_i32(protocol, type, element.field_id);
            case 10:
                if (!is_struct(type)) return false;
                element.logical_type = read_logical_type(protocol);
                return true;
            default:
                return false;
        }
    });
    return element;
}

std::vector<RawSchemaElement> read_schema(Protocol& protocol) {
    TType element_type = apache::thrift::protocol::T_STOP;
    std::uint32_t size = 0;
    protocol.readListBegin(element_type, size);
    // A list of any other element type throws, so decode_parquet_footer reports it in the same way
    // as the reader's own errors.
    if (element_type != apache::thrift::protocol::T_STRUCT) {
        throw TProtocolException(TProtocolException::INVALID_DATA, "schema list does not hold structs");
    }
    // Grown element by element: the declared size is not trusted for an allocation.
    std::vector<RawSchemaElement> elements;
    // readListBegin has already compared `size` with the container limit given to the protocol; a
    // truncated buffer throws at the first missing element.
    for (std::uint32_t i = 0; i < size; ++i) elements.push_back(read_schema_element(protocol));
    protocol.readListEnd();
    return elements;
}

RawFileMetadata read_file_metadata(Protocol& protocol) {
    RawFileMetadata metadata;
    read_struct(protocol, [&](TType type, std::int16_t id) {
        // Field 2 must be a list and field 3 an i64; anything mistyped, and every other id, is
        // skipped and leaves the optional unset for metadata_from_footer to reject.
        if (id == 2 && type == apache::thrift::protocol::T_LIST) {
            metadata.schema = read_schema(protocol);
            return true;
        }
        if (id == 3 && type == apache::thrift::protocol::T_I64) {
            std::int64_t rows = 0;
            protocol.readI64(rows);
            metadata.num_rows = rows;
            return true;
        }
        return false;
    });
    return metadata;
}

}  // namespace

Result<RawFileMetadata> decode_parquet_footer(std::string_view bytes) {
    try {
        // OBSERVE makes the buffer read the caller's bytes in place, so `bytes` must outlive the
        // protocol, which holds here because both end with this call. The const_cast only
        // satisfies the constructor's parameter type, and this function only reads. The 32-bit
        // cast relies on the REQUIRES clause.
        auto* data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(bytes.data()));
        auto buffer =
            std::make_shared<TMemoryBuffer>(data, static_cast<std::uint32_t>(bytes.size()), TMemoryBuffer::OBSERVE,
                                            std::make_shared<apache::thrift::TConfiguration>());
        // No string can be longer than the footer holding it.
        Protocol protocol(buffer, static_cast<std::int32_t>(bytes.size()), kMaxParquetSchemaElements);
        // Reading ends at the top-level struct's T_STOP, so any bytes after it are not examined.
        return read_file_metadata(protocol);
    } catch (const std::exception& e) {
        // Thrift exceptions and allocation failures alike derive from std::exception and become
        // one failed Result.
        return fail("Failed to decode the Parquet footer: {}", e.what());
    }
}

}  // namespace vesk
