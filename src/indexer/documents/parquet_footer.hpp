#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "base/file_read.hpp"
#include "indexer/documents/parquet_schema.hpp"

namespace vesk {

// The largest footer read; a bigger one is treated as a corrupt file rather than allocated.
inline constexpr std::uint32_t kMaxParquetFooterBytes = 64u * 1024 * 1024;

// Reads the row count and the top-level schema fields from the footer of the Parquet file at
// `path` ("PAR1", ..., footer, its 4-byte little-endian length, "PAR1"). Only the footer is read.
// Fails with the operating system's message when the file cannot be read, and with a message of
// its own when the framing, the Thrift bytes or the schema are not sound.
Result<ParquetMetadata> read_parquet_metadata(const std::string& path);

// read_parquet_metadata of the file open in `file`, of the size it had when opened.
Result<ParquetMetadata> read_parquet_metadata(const RegularFile& file);

}  // namespace vesk
