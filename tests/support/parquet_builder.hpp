#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::testing {

// A LogicalType union as written into a schema element: `member` is the union's field id
// (1 STRING, 2 MAP, 3 LIST, 4 ENUM, 5 DECIMAL, 6 DATE, 7 TIME, 8 TIMESTAMP, 10 INTEGER, 11 UNKNOWN,
// 12 JSON, 13 BSON, 14 UUID); the other fields are written only when set.
struct LogicalTypeSpec {
    std::int16_t member = 1;
    std::optional<std::int32_t> scale;
    std::optional<std::int32_t> precision;
    std::optional<bool> is_adjusted_to_utc;
    std::optional<std::int16_t> unit;  // TimeUnit member: 1 MILLIS, 2 MICROS, 3 NANOS
    std::optional<std::int8_t> bit_width;
    std::optional<bool> is_signed;
};

// One SchemaElement; every field is written only when set.
struct SchemaElementSpec {
    std::optional<std::string> name;
    std::optional<std::int32_t> type;
    std::optional<std::int32_t> type_length;
    std::optional<std::int32_t> repetition;
    std::optional<std::int32_t> num_children;
    std::optional<std::int32_t> converted_type;
    std::optional<std::int32_t> scale;
    std::optional<std::int32_t> precision;
    std::optional<std::int32_t> field_id;
    std::optional<LogicalTypeSpec> logical;
};

// Thrift codes of the file format.
namespace parquet_code {
inline constexpr std::int32_t kBoolean = 0, kInt32 = 1, kInt64 = 2, kInt96 = 3, kFloat = 4, kDouble = 5, kByteArray = 6,
                              kFixedLenByteArray = 7;
inline constexpr std::int32_t kRequired = 0, kOptional = 1, kRepeated = 2;
}  // namespace parquet_code

LogicalTypeSpec logical_type(std::int16_t member);
SchemaElementSpec schema_root(std::int32_t children);
SchemaElementSpec primitive_element(std::string name, std::int32_t repetition, std::int32_t type);
SchemaElementSpec group_element(std::string name, std::int32_t repetition, std::int32_t children);

// A FileMetaData in the Thrift compact encoding: version 1, the schema, the row count and an
// empty list of row groups.
std::string parquet_footer_bytes(std::int64_t num_rows, const std::vector<SchemaElementSpec>& schema);

// "PAR1", the footer, its length (4 bytes, little-endian), "PAR1".
std::string frame_parquet_footer(std::string_view footer);

std::string build_parquet_file(std::int64_t num_rows, const std::vector<SchemaElementSpec>& schema);

}  // namespace vesk::testing
