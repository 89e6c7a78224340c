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

constexpr std::size_t kSegmentBytes = std::size_t{1} << 20;

// Deflates `bytes` into the stream and flushes it with `flush`; returns what came out.
std::string deflate_piece(z_stream& stream, std::string_view bytes, int flush) {
    std::string out;
    std::array<unsigned char, 64 * 1024> chunk{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    do {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    return out;
}

uLong adler_of(std::string_view bytes) {
    return adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

// A zlib stream that inflates to `prefix`, `count` times `segment`, then `suffix`. A full flush
// after each piece makes the next one independent of what came before, so every copy of the
// segment deflates to the same bytes: those are repeated rather than deflated `count` times.
std::string flate_of_repeats(std::string_view prefix, std::string_view segment, std::uint64_t count,
                             std::string_view suffix) {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
    std::string out = deflate_piece(stream, prefix, Z_FULL_FLUSH);
    const std::string repeated = deflate_piece(stream, segment, Z_FULL_FLUSH);
    const bool repeats = deflate_piece(stream, segment, Z_FULL_FLUSH) == repeated;
    std::string end = deflate_piece(stream, suffix, Z_FINISH);
    deflateEnd(&stream);
    if (!repeats || end.size() < 4) throw std::runtime_error("deflated segments do not repeat");
    out.reserve(out.size() + repeated.size() * count + end.size());
    uLong checksum = adler_of(prefix);
    const uLong segment_checksum = adler_of(segment);
    for (std::uint64_t i = 0; i < count; ++i) {
        out += repeated;
        checksum = adler32_combine(checksum, segment_checksum, static_cast<z_off_t>(segment.size()));
    }
    checksum = adler32_combine(checksum, adler_of(suffix), static_cast<z_off_t>(suffix.size()));
    end.resize(end.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) end += static_cast<char>((checksum >> shift) & 0xFF);
    return out + end;
}

// A one-page PDF whose content stream is `stream`, which holds `layers - 1` layers of zlib
// streams, deflated once more, under as many FlateDecode filters as there are layers.
std::string nested_flate_pdf(std::string_view stream, std::size_t layers) {
    std::string filters;
    for (std::size_t i = 0; i < layers; ++i) filters += i == 0 ? "/FlateDecode" : " /FlateDecode";
    PdfBuilder builder;
    builder.add_page({builder.add_stream(flate_compress(stream), "/Filter [" + filters + "]")});
    return builder.build();
}

}  // namespace

std::string zeros_flate_stream(std::uint64_t bytes) {
    if (bytes == 0 || bytes % kSegmentBytes != 0) throw std::invalid_argument("not a multiple of a mebibyte");
    return flate_of_repeats("", std::string(kSegmentBytes, '\0'), bytes / kSegmentBytes, "");
}

std::string flate_in_flate_pdf(std::uint64_t bytes) { return nested_flate_pdf(zeros_flate_stream(bytes), 2); }

std::string empty_blocks_pdf(std::uint64_t bytes) {
    // A zlib header, stored blocks of no bytes (five bytes each), the last block and the checksum
    // of nothing.
    constexpr std::string_view kEmptyBlock("\x00\x00\x00\xff\xff", 5);
    constexpr std::string_view kLastBlock("\x01\x00\x00\xff\xff\x00\x00\x00\x01", 9);
    const std::string segment = repeat(kEmptyBlock, kSegmentBytes / kEmptyBlock.size());
    return nested_flate_pdf(flate_of_repeats("\x78\x01", segment, bytes / segment.size(), kLastBlock), 3);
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
