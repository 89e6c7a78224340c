#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/file_read.hpp"

struct zip;
struct zip_file;

namespace vesk {

// A small compressed entry can inflate a thousandfold. An outline never needs more than this
// from one entry, and reading past it is a read failure of the document.
inline constexpr std::size_t kMaxZipEntryBytes = std::size_t{64} << 20;

// Entries of one archive may share their compressed data, so the bytes inflated from one opened
// archive are capped as a whole too.
inline constexpr std::size_t kMaxZipArchiveBytes = std::size_t{256} << 20;

class ZipArchive;

// One opened entry, read at most once.
class ZipEntryReader {
public:
    // The whole entry as UTF-8 text, inflated a chunk at a time. Fails when it cannot be inflated
    // (damaged data, checksum mismatch), inflates past kMaxZipEntryBytes or the archive's
    // remaining budget, is not UTF-8, or a stop is requested meanwhile: inflating stops there.
    Result<std::string> read_text();

private:
    friend class ZipArchive;
    struct Closer {
        void operator()(zip_file* file) const;
    };
    ZipEntryReader(ZipArchive& archive, std::string name, zip_file* file)
        : archive_(&archive), name_(std::move(name)), file_(file) {}

    ZipArchive* archive_;
    std::string name_;
    std::unique_ptr<zip_file, Closer> file_;
};

// A read-only ZIP archive on disk. REQUIRES: an archive outlives, and is not moved while, the
// entry readers it opened.
class ZipArchive {
public:
    // Opens `path` with RegularFile::open, then as open(file, path) does.
    static Result<ZipArchive> open(const std::string& path);

    // The archive in `file`, read from its start through a descriptor of its own, so the archive
    // may outlive `file`. Messages name the archive `name`. Fails when it is no ZIP archive.
    // Reading its entries stops once `stop` is requested.
    static Result<ZipArchive> open(const RegularFile& file, std::string name, std::stop_token stop = {});

    // Entries in the archive's own order, addressed by index.
    std::size_t entry_count() const;
    Result<std::string> entry_name(std::size_t index) const;

    // The entry with exactly this (case-sensitive) name. Fails when it is missing or cannot be
    // opened (an unsupported compression method or encryption, say).
    Result<ZipEntryReader> open_entry(std::string_view name);

    // open_entry followed by read_text.
    Result<std::string> read_text(std::string_view name);

private:
    friend class ZipEntryReader;
    struct Closer {
        void operator()(zip* archive) const;
    };
    ZipArchive(std::string path, zip* archive, std::stop_token stop)
        : path_(std::move(path)), archive_(archive), stop_(std::move(stop)) {}

    std::string path_;
    std::unique_ptr<zip, Closer> archive_;
    std::stop_token stop_;
    std::size_t inflated_bytes_ = 0;
};

}  // namespace vesk
