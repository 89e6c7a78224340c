#pragma once

#include <vector>

#include "base/error.hpp"
#include "indexer/documents/parquet_footer_decoder.hpp"
#include "indexer/documents/parquet_schema.hpp"

namespace vesk {

// How deep groups may nest below the root before the schema counts as corrupt.
inline constexpr int kMaxParquetSchemaDepth = 64;

// Rebuilds the field tree from the flattened schema list (the root first, each group followed by
// its children, depth first) and returns the root's children. Fails on a missing required value,
// an unknown enum value, an annotation that does not fit a primitive or a group, a child count
// the list cannot satisfy, elements left over after the root's tree, a name that is not UTF-8 and
// nesting beyond kMaxParquetSchemaDepth.
Result<std::vector<ParquetField>> build_parquet_schema(const std::vector<RawSchemaElement>& elements);

}  // namespace vesk
