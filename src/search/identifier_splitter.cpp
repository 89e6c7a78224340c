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

// What the splitter needs to know of an ASCII byte: whether it is a capital, a separator or no
// ASCII at all, and what it lowers to.
constexpr unsigned char kCapital = 1;
constexpr unsigned char kSeparator = 2;
constexpr unsigned char kBeyondAscii = 4;

struct ByteFacts {
    std::array<unsigned char, 256> kind{};
    std::array<char, 256> lowered{};
};

constexpr ByteFacts kByteFacts = [] {
    ByteFacts facts;
    for (std::size_t c = 0; c < 256; ++c) {
        facts.lowered[c] = static_cast<char>(c);
        if (c >= 0x80) facts.kind[c] = kBeyondAscii;
    }
    for (std::size_t c = 'A'; c <= 'Z'; ++c) {
        facts.kind[c] = kCapital;
        facts.lowered[c] = static_cast<char>(c - 'A' + 'a');
    }
    facts.kind['-'] = kSeparator;
    facts.kind['_'] = kSeparator;
    return facts;
}();

}  // namespace

// An ASCII text follows the same rules byte by byte, its capitals lowered as they are written,
// in one pass with few branches: every byte is written, and only those that are no separator
// are kept. A text with any other byte goes through split_identifier instead.
void WordBuffer::add_identifier_words(std::string_view text) {
    if (bytes_.size() < used_ + text.size()) bytes_.resize(2 * (used_ + text.size()));
    const std::size_t first_word = words_.size();
    char* const out = bytes_.data();
    std::size_t end = used_;
    std::size_t start = used_;
    unsigned char previous_upper = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const unsigned char kind = kByteFacts.kind[byte];
        if ((kind & kBeyondAscii) != 0) {
            words_.resize(first_word);
            for (const std::string& word : split_identifier(text)) {
                words_.emplace_back(used_, word.size());
                append_bytes(word);
            }
            return;
        }
        const unsigned char upper = kind & kCapital;
        const bool boundary = (kind & kSeparator) != 0 || (upper & ~previous_upper) != 0;
        if (boundary && end > start) {
            words_.emplace_back(start, end - start);
            start = end;
        }
        out[end] = kByteFacts.lowered[byte];
        end += (kind & kSeparator) == 0 ? 1 : 0;
        previous_upper = upper;
    }
    if (end > start) words_.emplace_back(start, end - start);
    used_ = end;
}

}  // namespace vesk
