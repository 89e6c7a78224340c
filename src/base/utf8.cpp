/*
 * Checks, describes and repairs UTF-8 by hand, and splits text into lines. sequence_length is the
 * one validator: is_valid_utf8 walks with it, describe_utf8_error finds the first place it fails,
 * and to_utf8_lossy copies the sequences it accepts. broken_sequence_at measures how many bytes at
 * a failing place form a well-begun but broken sequence, so that the description and the
 * replacement cover those bytes together.
 */
#include "base/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace vesk {

namespace {

// Length of the sequence starting at bytes[i], or 0 when it is malformed.
std::size_t sequence_length(std::string_view bytes, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // These are the bounds for the second byte. The E0, ED, F0 and F4 leads narrow them to refuse
    // overlong forms, surrogates and code points above U+10FFFF, and C0, C1 and F5 to FF are never
    // leads.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input counts as malformed here; broken_sequence_at
    // tells that case apart.
    if (i + length > bytes.size()) return 0;
    const unsigned char second = byte(i + 1);
    if (second < low || second > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

struct BrokenSequence {
    std::size_t length;  // bytes that belong to the broken sequence
    bool truncated;      // the input ended inside an otherwise well-begun sequence
};

// REQUIRES: sequence_length(bytes, i) == 0.
BrokenSequence broken_sequence_at(std::string_view bytes, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0xC2 || lead > 0xF4) return {1, false};
    const std::size_t wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::size_t good = 1;
    // Grows the good prefix one real byte at a time. For E2 82 at the end, probe E2 82 80 is
    // valid, so good becomes 2, the input ends, and the result is {2, true}. For E2 41, probe E2
    // 41 80 fails, giving {1, false}.
    while (good < wanted && i + good < bytes.size()) {
        // Pad with continuation bytes so that only the real prefix decides.
        std::string probe(bytes.substr(i, good + 1));
        probe.append(wanted - probe.size(), '\x80');
        if (sequence_length(probe, 0) == 0) break;
        ++good;
    }
    const bool truncated = good < wanted && i + good >= bytes.size();
    return {good, truncated};
}

}  // namespace

bool is_ascii(std::string_view bytes) {
    std::uint64_t high = 0;
    std::size_t at = 0;
    // ORs eight bytes at a time. memcpy reads them without alignment demands, and byte order does
    // not matter because the mask tests the top bit of every byte.
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, bytes.data() + at, 8);
        high |= chunk;
    }
    for (; at < bytes.size(); ++at) high |= static_cast<unsigned char>(bytes[at]);
    return (high & 0x8080808080808080ull) == 0;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string describe_utf8_error(std::string_view bytes) {
    std::size_t i = 0;
    // Stops at the first sequence that sequence_length refuses; `i` is the index the message
    // reports.
    while (i < bytes.size()) {
        const std::size_t length = sequence_length(bytes, i);
        if (length == 0) break;
        i += length;
    }
    const BrokenSequence broken = broken_sequence_at(bytes, i);
    if (broken.truncated) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", broken.length, i);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // A final newline adds no empty line, and empty text gives no lines: "a\r\nb\n" gives "a" and
    // "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        // Only a carriage return just before a newline is dropped; a last line with no newline
        // keeps it.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string_view take_first_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return text;
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}


std::string to_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = sequence_length(bytes, i);
        if (length > 0) {
            text.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // One U+FFFD stands for each broken sequence, so E2 82 41 becomes U+FFFD then 'A'. The
        // reserve is only a hint, since each replacement takes three bytes.
        text.append("\xEF\xBF\xBD");
        i += broken_sequence_at(bytes, i).length;
    }
    return text;
}

}  // namespace vesk
