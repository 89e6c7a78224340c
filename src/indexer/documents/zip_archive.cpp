/*
 * Reads a ZIP archive through libzip, from a path or an already open file. It lists entry names
 * and reads entries as UTF-8 text under size limits. ZipArchive owns the libzip handle through its
 * Closer, and each ZipEntryReader owns one open entry and points back to its archive. Through that
 * pointer a reader shares the archive's inflated_bytes_ counter and stop token, so the
 * archive-wide limit counts every entry read from the same archive.
 */
#include "indexer/documents/zip_archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <zip.h>

#include "base/utf8.hpp"

namespace vesk {

namespace {

// Each read_text call holds one chunk of this size on its stack.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

// Turns a libzip error code into libzip's message for it.
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

// Discarding closes the archive without writing anything back, as fits an archive opened
// read-only.
void ZipArchive::Closer::operator()(zip* archive) const {
    zip_discard(archive);
}

void ZipEntryReader::Closer::operator()(zip_file* file) const {
    zip_fclose(file);
}

Result<ZipArchive> ZipArchive::open(const std::string& path) {
    auto file = RegularFile::open(path);
    if (!file) return fail("Failed to open ZIP archive {}: {}", path, file.error().message());
    return open(*file, path);
}

Result<ZipArchive> ZipArchive::open(const RegularFile& file, std::string name, std::stop_token stop) {
    // libzip closes the descriptor it reads with the archive, so it gets a copy; the copy shares
    // the offset, which libzip expects at the start.
    const int copy = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail("Failed to open ZIP archive {}: {}", name, os_error_text(errno));
    int code = 0;
    // When the rewind fails, no libzip call is made and `code` stays 0, so the message below comes
    // from errno.
    zip_t* archive = ::lseek(copy, 0, SEEK_SET) == 0 ? zip_fdopen(copy, ZIP_RDONLY, &code) : nullptr;
    if (archive == nullptr) {
        const std::string reason = code == 0 ? os_error_text(errno) : zip_error_text(code);
        ::close(copy);
        return fail("Failed to open ZIP archive {}: {}", name, reason);
    }
    return ZipArchive(std::move(name), archive, std::move(stop));
}

// A negative count from libzip is reported as zero entries.
std::size_t ZipArchive::entry_count() const {
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    return count < 0 ? 0 : static_cast<std::size_t>(count);
}

Result<std::string> ZipArchive::entry_name(std::size_t index) const {
    const char* name = zip_get_name(archive_.get(), index, 0);
    if (name == nullptr) {
        return fail("Failed to read ZIP entry {} of {}: {}", index, path_, zip_strerror(archive_.get()));
    }
    return std::string(name);
}

Result<ZipEntryReader> ZipArchive::open_entry(std::string_view name) {
    const std::string entry(name);
    zip_file_t* file = zip_fopen(archive_.get(), entry.c_str(), 0);
    if (file == nullptr) {
        return fail("Failed to open ZIP entry {} of {}: {}", entry, path_, zip_strerror(archive_.get()));
    }
    return ZipEntryReader(*this, entry, file);
}

Result<std::string> ZipArchive::read_text(std::string_view name) {
    auto entry = open_entry(name);
    if (!entry) return fail(entry.error());
    return entry->read_text();
}

// Inflates the entry in chunks. Before each chunk it checks the stop token, and after each chunk
// it checks both the per-entry and the archive-wide limits before appending. For example, with 10
// bytes left under the archive limit, an 11-byte chunk fails and is not counted. Only once the
// whole entry is read is it checked as UTF-8.
Result<std::string> ZipEntryReader::read_text() {
    ZipArchive& archive = *archive_;
    std::string text;
    std::array<char, kReadChunkBytes> chunk;
    while (true) {
        if (archive.stop_.stop_requested()) return fail("Stopped reading ZIP entry {} of {}", name_, archive.path_);
        const zip_int64_t got = zip_fread(file_.get(), chunk.data(), chunk.size());
        if (got < 0) {
            return fail("Failed to read ZIP entry {} of {}: {}", name_, archive.path_, zip_file_strerror(file_.get()));
        }
        if (got == 0) break;
        const auto count = static_cast<std::size_t>(got);
        if (text.size() + count > kMaxZipEntryBytes) {
            return fail("ZIP entry {} of {} inflates past the limit of {} bytes", name_, archive.path_,
                        kMaxZipEntryBytes);
        }
        if (archive.inflated_bytes_ + count > kMaxZipArchiveBytes) {
            return fail("ZIP archive {} inflates past the limit of {} bytes", archive.path_, kMaxZipArchiveBytes);
        }
        archive.inflated_bytes_ += count;
        text.append(chunk.data(), count);
    }
    if (!is_valid_utf8(text)) {
        return fail("ZIP entry {} of {} is not valid UTF-8: {}", name_, archive.path_, describe_utf8_error(text));
    }
    return text;
}

}  // namespace vesk
