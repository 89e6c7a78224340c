#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Cuts a symbol name (or a query) into lower-case words, in text order, none empty.
// '-' and '_' separate words and are dropped; a capital (see is_upper_case) that follows a
// non-capital starts a new word, so a run of capitals stays together with the lower-case tail
// after it. Everything else, spaces and punctuation included, stays inside the word.
// Examples: getUserName -> get, user, name; XMLParser -> xmlparser; "Error Handling" ->
// "error ", "handling".
std::vector<std::string> split_identifier(std::string_view text);

// The words of many texts held for a while without a string each: their bytes back to back in one
// buffer that is kept from one use to the next.
class WordBuffer {
public:
    void clear();
    // Appends the words split_identifier gives for `text`, in order.
    void add_identifier_words(std::string_view text);

    std::size_t size() const { return words_.size(); }
    // Valid until the next add or clear.
    std::string_view word(std::size_t index) const {
        return std::string_view(bytes_.data() + words_[index].first, words_[index].second);
    }

private:
    void append_bytes(std::string_view bytes);

    std::vector<char> bytes_;  // the first used_ bytes hold the words
    std::size_t used_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> words_;  // offset and length in bytes_
};

}  // namespace vesk
