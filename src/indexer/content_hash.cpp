/*
 * Computes SHA-256 digests with OpenSSL's EVP interface and renders them as lower-case hex.
 * sha256_hex hashes a buffer in one call, while hash_file opens a path and hands the file to
 * hash_open_file, which feeds each piece read into one digest context and counts the bytes.
 * is_larger_than recognises a capped read's failure by comparing its message with that of
 * file_larger_than.
 */
#include "indexer/content_hash.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <new>

#include "base/file_read.hpp"

namespace vesk {

namespace {

using Digest = std::array<unsigned char, EVP_MAX_MD_SIZE>;

std::string hex_of(const Digest& digest, unsigned int length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, so the byte 0xa5 yields 'a' then '5'.
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0xF]);
    }
    return text;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return hex_of(digest, length);
}

Result<FileHash> hash_file(const std::string& path) {
    auto file = RegularFile::open(path);
    if (!file) return fail(file.error());
    return hash_open_file(*file, kMaxReadBytes);
}

Result<FileHash> hash_open_file(const RegularFile& file, std::size_t max_bytes) {
    // The deleter frees the context on every return, the early return after a failed read
    // included.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    std::uint64_t size = 0;
    auto read = file.read_pieces([&](std::string_view piece) {
        EVP_DigestUpdate(context.get(), piece.data(), piece.size());
        size += piece.size();
    }, max_bytes);
    if (!read) return fail(read.error());
    Digest result{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), result.data(), &length);
    return FileHash{hex_of(result, length), size};
}

bool is_larger_than(const Error& error, std::size_t max_bytes) {
    return error.message() == file_larger_than(max_bytes).message();
}

}  // namespace vesk
