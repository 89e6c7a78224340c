#include "indexer/documents/parquet_footer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "indexer/documents/parquet_footer_decoder.hpp"
#include "indexer/documents/parquet_schema_tree.hpp"

namespace vesk {

namespace {

constexpr std::string_view kMagic = "PAR1";
constexpr std::string_view kEncryptedFooterMagic = "PARE";
constexpr std::uint64_t kFramingBytes = 12;  // leading magic, footer length, trailing magic

// Closes the descriptor on every way out.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool is_open() const { return fd_ >= 0; }

    Result<std::uint64_t> size() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return fail(os_error_text(errno));
        if (!S_ISREG(info.st_mode)) return fail("Not a regular file");
        return static_cast<std::uint64_t>(info.st_size);
    }

    // Reads exactly `length` bytes at `offset`.
    Result<std::string> read_at(std::uint64_t offset, std::size_t length) const {
        std::string bytes(length, '\0');
        std::size_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            if (got == 0) return fail("Unexpected end of file");
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }

private:
    int fd_;
};

std::uint32_t read_le32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

// Checks the framing around the footer and returns the footer's length.
Result<std::uint32_t> footer_length(const ReadOnlyFile& file, std::uint64_t file_size) {
    if (file_size < kFramingBytes) return fail("File is too small to be a Parquet file ({} bytes)", file_size);
    auto head = file.read_at(0, kMagic.size());
    if (!head) return fail(head.error());
    auto tail = file.read_at(file_size - 8, 8);
    if (!tail) return fail(tail.error());
    const std::string_view trailing_magic = std::string_view(*tail).substr(4);
    if (trailing_magic == kEncryptedFooterMagic) return fail("Encrypted Parquet footers are not supported");
    if (*head != kMagic || trailing_magic != kMagic) return fail("Not a Parquet file: the PAR1 magic is missing");
    const std::uint32_t length = read_le32(*tail);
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
    const ReadOnlyFile file(path);
    if (!file.is_open()) return fail(os_error_text(errno));
    auto size = file.size();
    if (!size) return fail(size.error());
    auto length = footer_length(file, *size);
    if (!length) return fail(length.error());
    auto footer = file.read_at(*size - 8 - *length, *length);
    if (!footer) return fail(footer.error());
    return metadata_from_footer(*footer);
}

}  // namespace vesk
