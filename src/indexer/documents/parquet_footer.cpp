/*
 * Reads only the footer of a Parquet file. footer_length checks the leading magic, the trailing
 * magic and the 4-byte length stored just before it. read_parquet_metadata then reads that many
 * bytes ending right before the last 8. metadata_from_footer decodes those bytes and builds the
 * schema tree, and it insists on a schema and a non-negative row count. The first failing step's
 * error is passed up.
 */
#include "indexer/documents/parquet_footer.hpp"

#include <string_view>

#include "base/file_read.hpp"
#include "indexer/documents/parquet_footer_decoder.hpp"
#include "indexer/documents/parquet_schema_tree.hpp"

namespace vesk {

namespace {

constexpr std::string_view kMagic = "PAR1";
constexpr std::string_view kEncryptedFooterMagic = "PARE";
constexpr std::uint64_t kFramingBytes = 12;  // leading magic, footer length, trailing magic

std::uint32_t read_le32(std::string_view bytes) {
    std::uint32_t value = 0;
    // The loop starts at the highest byte and shifts each one up, which reads little-endian; e.g.
    // bytes 0x10 0x00 0x00 0x00 give 16. `bytes` needs at least 4 bytes.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

// Checks the framing around the footer and returns the footer's length.
Result<std::uint32_t> footer_length(const RegularFile& file, std::uint64_t file_size) {
    if (file_size < kFramingBytes) return fail("File is too small to be a Parquet file ({} bytes)", file_size);
    auto head = file.read_at(0, kMagic.size());
    if (!head) return fail(head.error());
    // The last 8 bytes hold the footer length in their first 4 and the trailing magic in their
    // last 4; file_size is at least 12 here, so the offset cannot wrap.
    auto tail = file.read_at(file_size - 8, 8);
    if (!tail) return fail(tail.error());
    const std::string_view trailing_magic = std::string_view(*tail).substr(4);
    // The encryption check runs before the magic check, so an encrypted file gets its own message
    // rather than "not a Parquet file".
    if (trailing_magic == kEncryptedFooterMagic) return fail("Encrypted Parquet footers are not supported");
    if (*head != kMagic || trailing_magic != kMagic) return fail("Not a Parquet file: the PAR1 magic is missing");
    const std::uint32_t length = read_le32(*tail);
    // Subtracting the 12 framing bytes gives the most a footer can span; e.g. a 100-byte file
    // allows at most 88.
    if (length > file_size - kFramingBytes) {
        return fail("Parquet footer length {} exceeds the file size {}", length, file_size);
    }
    if (length > kMaxParquetFooterBytes) {
        return fail("Parquet footer of {} bytes exceeds the limit of {} bytes", length, kMaxParquetFooterBytes);
    }
    return length;
}

Result<ParquetMetadata> metadata_from_footer(std::string_view footer) {
    auto raw = decode_parquet_footer(footer);
    if (!raw) return fail(raw.error());
    if (!raw->schema) return fail("Parquet footer has no schema");
    if (!raw->num_rows) return fail("Parquet footer has no row count");
    if (*raw->num_rows < 0) return fail("Parquet footer has a negative row count {}", *raw->num_rows);
    auto fields = build_parquet_schema(*raw->schema);
    if (!fields) return fail(fields.error());
    return ParquetMetadata{*raw->num_rows, std::move(*fields)};
}

}  // namespace

Result<ParquetMetadata> read_parquet_metadata(const std::string& path) {
    auto file = RegularFile::open(path);
    if (!file) return fail(file.error());
    return read_parquet_metadata(*file);
}

Result<ParquetMetadata> read_parquet_metadata(const RegularFile& file) {
    const std::uint64_t size = file.size();
    auto length = footer_length(file, size);
    if (!length) return fail(length.error());
    // The footer ends where the last 8 bytes begin; e.g. with a size of 100 and a length of 20,
    // bytes 72 to 91 are read.
    auto footer = file.read_at(size - 8 - *length, *length);
    if (!footer) return fail(footer.error());
    return metadata_from_footer(*footer);
}

}  // namespace vesk
