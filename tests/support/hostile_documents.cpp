#include "support/hostile_documents.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "support/pdf_builder.hpp"

namespace vesk::testing {

namespace {

std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

constexpr std::size_t kZeroSegmentBytes = std::size_t{1} << 20;

// Deflates `zeros` zero bytes into the stream and flushes it with `flush`; returns what came out.
std::string deflate_zeros(z_stream& stream, std::size_t zeros, int flush) {
    static const std::string kZeros(kZeroSegmentBytes, '\0');
    std::string out;
    std::array<unsigned char, 64 * 1024> chunk{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(kZeros.data()));
    stream.avail_in = static_cast<uInt>(zeros);
    do {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    return out;
}

// The Adler-32 checksum of `bytes` zero bytes: A stays 1 and B gains 1 per byte.
std::uint32_t adler32_of_zeros(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes % 65521) << 16) | 1u;
}

}  // namespace

std::string zeros_flate_stream(std::uint64_t bytes) {
    if (bytes == 0 || bytes % kZeroSegmentBytes != 0) throw std::invalid_argument("not a multiple of a mebibyte");
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
    const std::string first = deflate_zeros(stream, kZeroSegmentBytes, Z_FULL_FLUSH);
    const std::string repeated = deflate_zeros(stream, kZeroSegmentBytes, Z_FULL_FLUSH);
    const bool repeats = deflate_zeros(stream, kZeroSegmentBytes, Z_FULL_FLUSH) == repeated;
    std::string end = deflate_zeros(stream, 0, Z_FINISH);
    deflateEnd(&stream);
    if (!repeats || end.size() < 4) throw std::runtime_error("deflated zeros do not repeat");
    const std::uint64_t segments = bytes / kZeroSegmentBytes;
    std::string out = first;
    out.reserve(first.size() + repeated.size() * (segments - 1) + end.size());
    for (std::uint64_t i = 1; i < segments; ++i) out += repeated;
    const std::uint32_t checksum = adler32_of_zeros(bytes);
    end.resize(end.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) end += static_cast<char>((checksum >> shift) & 0xFF);
    return out + end;
}

std::string flate_in_flate_pdf(std::uint64_t bytes) {
    PdfBuilder builder;
    const int stream =
        builder.add_stream(flate_compress(zeros_flate_stream(bytes)), "/Filter [/FlateDecode /FlateDecode]");
    builder.add_page({stream});
    return builder.build();
}

std::string nested_html_line(std::size_t depth) { return repeat("<div>", depth) + "x" + repeat("</div>", depth) + "\n"; }

std::vector<std::string> text_runs(std::size_t bytes) {
    constexpr std::string_view kWord = "alpha ";
    constexpr std::size_t kRunWords = (std::size_t{1} << 20) / kWord.size();
    std::vector<std::string> runs;
    for (std::size_t total = 0; total < bytes; total += runs.back().size()) {
        runs.push_back(repeat(kWord, std::min(kRunWords, (bytes - total + kWord.size() - 1) / kWord.size())));
    }
    return runs;
}

std::string text_showing_content(std::size_t bytes) {
    constexpr std::string_view kLine = "BT (shared stream words) Tj ET\n";
    return repeat(kLine, (bytes + kLine.size() - 1) / kLine.size());
}

std::string shared_stream_pdf(std::size_t pages, std::string_view content) {
    PdfBuilder builder;
    const int stream = builder.add_stream(flate_compress(content), "/Filter /FlateDecode");
    for (std::size_t i = 0; i < pages; ++i) builder.add_page({stream});
    return builder.build();
}

}  // namespace vesk::testing
