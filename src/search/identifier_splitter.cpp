#include "search/identifier_splitter.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>


#include "base/unicode.hpp"

namespace vesk {

namespace {

class WordCollector {
public:
    void append(std::string_view bytes) { current_.append(bytes); }

    void end_word() {
        if (current_.empty()) return;
        words_.push_back(to_lower_case(current_));
        current_.clear();
    }

    bool in_word() const { return !current_.empty(); }

    std::vector<std::string> finish() {
        end_word();
        return std::move(words_);
    }

private:
    std::string current_;
    std::vector<std::string> words_;
};

}  // namespace

std::vector<std::string> split_identifier(std::string_view text) {
    WordCollector words;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t length = text.size();
    bool previous_upper = false;
    std::size_t offset = 0;
    while (offset < length) {
        const std::size_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        const std::string_view character = text.substr(start, offset - start);
        // A malformed sequence (c < 0) is kept as it is and counts as a non-capital.
        const bool upper = c >= 0 && is_upper_case(static_cast<char32_t>(c));
        if (c == '-' || c == '_') {
            words.end_word();
        } else {
            if (upper && !previous_upper && words.in_word()) words.end_word();
            words.append(character);
        }
        previous_upper = upper;
    }
    return words.finish();
}

void WordBuffer::clear() {
    used_ = 0;
    words_.clear();
}

void WordBuffer::append_bytes(std::string_view bytes) {
    if (bytes_.size() < used_ + bytes.size()) bytes_.resize(2 * (used_ + bytes.size()));
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += bytes.size();
}

namespace {

enum ByteClass : unsigned char { kOther, kCapital, kSeparator, kBeyondAscii };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
    std::array<ByteClass, 256> classes{};
    for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = kCapital;
    classes['-'] = kSeparator;
    classes['_'] = kSeparator;
    for (std::size_t c = 0x80; c < 256; ++c) classes[c] = kBeyondAscii;
    return classes;
}();

}  // namespace

// An ASCII text follows the same rules byte by byte, its capitals lowered as they are written,
// in one pass; a text with any other byte goes through split_identifier instead.
void WordBuffer::add_identifier_words(std::string_view text) {
    if (bytes_.size() < used_ + text.size()) bytes_.resize(2 * (used_ + text.size()));
    const std::size_t first_word = words_.size();
    char* const out = bytes_.data();
    std::size_t end = used_;
    std::size_t start = used_;
    bool previous_upper = false;
    for (char c : text) {
        const ByteClass kind = kByteClasses[static_cast<unsigned char>(c)];
        if (kind == kBeyondAscii) {
            words_.resize(first_word);
            for (const std::string& word : split_identifier(text)) {
                words_.emplace_back(used_, word.size());
                append_bytes(word);
            }
            return;
        }
        const bool upper = kind == kCapital;
        if ((kind == kSeparator || (upper && !previous_upper)) && end > start) {
            words_.emplace_back(start, end - start);
            start = end;
        }
        if (kind != kSeparator) out[end++] = upper ? static_cast<char>(c - 'A' + 'a') : c;
        previous_upper = upper;
    }
    if (end > start) words_.emplace_back(start, end - start);
    used_ = end;
}

}  // namespace vesk
