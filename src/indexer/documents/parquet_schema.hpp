#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The part of a Parquet file's footer metadata that its outline shows: the row count and the
// top-level schema fields, with the annotations exactly as the file's schema elements carry them.

enum class ParquetRepetition { Required, Optional, Repeated };

enum class ParquetPhysicalType { Boolean, Int32, Int64, Int96, Float, Double, ByteArray, FixedLenByteArray };

enum class ParquetTimeUnit { Milliseconds, Microseconds, Nanoseconds };

enum class ParquetIntegerType { Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64 };

// A logical type annotation. Map and List occur on groups only, every other kind on primitives only.
struct ParquetLogicalType {
    enum class Kind { String, Map, List, Enum, Decimal, Date, Time, Timestamp, Integer, Unknown, Json, Bson, Uuid };

    Kind kind = Kind::Unknown;
    std::int32_t precision = 0;                              // Decimal
    std::int32_t scale = 0;                                  // Decimal
    ParquetTimeUnit unit = ParquetTimeUnit::Milliseconds;    // Time, Timestamp
    bool is_adjusted_to_utc = false;                         // Time, Timestamp
    ParquetIntegerType integer = ParquetIntegerType::Int32;  // Integer

    bool operator==(const ParquetLogicalType&) const = default;
};

// A converted type annotation, in the file format's numbering. Map, MapKeyValue and List occur on
// groups only, every other kind on primitives only.
struct ParquetConvertedType {
    enum class Kind {
        Utf8,
        Map,
        MapKeyValue,
        List,
        Enum,
        Decimal,
        Date,
        TimeMillis,
        TimeMicros,
        TimestampMillis,
        TimestampMicros,
        Uint8,
        Uint16,
        Uint32,
        Uint64,
        Int8,
        Int16,
        Int32,
        Int64,
        Json,
        Bson,
        Interval,
    };

    Kind kind = Kind::Utf8;
    std::int32_t precision = 0;  // Decimal
    std::int32_t scale = 0;      // Decimal

    bool operator==(const ParquetConvertedType&) const = default;
};

// One schema field: a primitive (physical_type set, no children) or a group (children in `fields`).
struct ParquetField {
    std::string name;
    ParquetRepetition repetition = ParquetRepetition::Required;
    std::optional<std::int32_t> id;
    std::optional<ParquetLogicalType> logical_type;
    std::optional<ParquetConvertedType> converted_type;
    bool is_group = false;
    ParquetPhysicalType physical_type = ParquetPhysicalType::Boolean;  // primitives only
    std::int32_t type_length = 0;                                      // FixedLenByteArray only
    std::vector<ParquetField> fields;                                  // groups only
};

struct ParquetMetadata {
    std::int64_t num_rows = 0;
    std::vector<ParquetField> fields;  // the top-level fields, in schema order
};

}  // namespace vesk
