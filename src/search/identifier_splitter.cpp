#include "search/identifier_splitter.hpp"

#include <unicode/utf8.h>

#include <algorithm>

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
    bytes_.clear();
    words_.clear();
}

void WordBuffer::end_word(std::size_t start) {
    if (bytes_.size() > start) words_.emplace_back(start, bytes_.size() - start);
}

// An ASCII text follows the same rules byte by byte, its capitals lowered as they are appended;
// any other text goes through split_identifier.
void WordBuffer::add_identifier_words(std::string_view text) {
    if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const std::string& word : split_identifier(text)) {
            words_.emplace_back(bytes_.size(), word.size());
            bytes_.append(word);
        }
        return;
    }
    std::size_t start = bytes_.size();
    bool previous_upper = false;
    for (char c : text) {
        const bool upper = c >= 'A' && c <= 'Z';
        if (c == '-' || c == '_') {
            end_word(start);
            start = bytes_.size();
        } else {
            if (upper && !previous_upper && bytes_.size() > start) {
                end_word(start);
                start = bytes_.size();
            }
            bytes_.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
        }
        previous_upper = upper;
    }
    end_word(start);
}

}  // namespace vesk
