#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk {

// The FileMetaData fields of a Parquet footer that the outline needs, as the Thrift compact bytes
// carry them: nothing is checked beyond the wire structure. Fields of other ids are skipped.

// The LogicalType union: `member` is the id of the last member seen, `member_count` how many were
// present (a well-formed union has exactly one). The payload fields belong to the member they name.
struct RawLogicalType {
    std::int16_t member = 0;
    int member_count = 0;
    std::optional<std::int32_t> scale;       // DECIMAL
    std::optional<std::int32_t> precision;   // DECIMAL
    std::optional<bool> is_adjusted_to_utc;  // TIME, TIMESTAMP
    std::int16_t unit_member = 0;            // TIME, TIMESTAMP: the TimeUnit union member
    int unit_member_count = 0;
    std::optional<std::int8_t> bit_width;  // INTEGER
    std::optional<bool> is_signed;         // INTEGER
};

struct RawSchemaElement {
    std::optional<std::int32_t> type;
    std::optional<std::int32_t> type_length;
    std::optional<std::int32_t> repetition_type;
    std::optional<std::string> name;
    std::optional<std::int32_t> num_children;
    std::optional<std::int32_t> converted_type;
    std::optional<std::int32_t> scale;
    std::optional<std::int32_t> precision;
    std::optional<std::int32_t> field_id;
    std::optional<RawLogicalType> logical_type;
};

struct RawFileMetadata {
    std::optional<std::int64_t> num_rows;
    std::optional<std::vector<RawSchemaElement>> schema;
};

// The most schema elements one footer may list; more is treated as a corrupt footer.
inline constexpr std::int32_t kMaxParquetSchemaElements = 1'000'000;

// Decodes a serialized FileMetaData. Fails with the Thrift reader's message on malformed or
// truncated bytes, on lists longer than kMaxParquetSchemaElements and on nesting beyond Thrift's
// recursion limit. REQUIRES: bytes.size() fits in 32 bits.
Result<RawFileMetadata> decode_parquet_footer(std::string_view bytes);

}  // namespace vesk
