#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Cuts a symbol name (or a query) into lower-case words, in text order, none empty.
// '-' and '_' separate words and are dropped; a capital (see is_upper_case) that follows a
// non-capital starts a new word, so a run of capitals stays together with the lower-case tail
// after it. Everything else, spaces and punctuation included, stays inside the word.
// Examples: getUserName -> get, user, name; XMLParser -> xmlparser; "Error Handling" ->
// "error ", "handling".
std::vector<std::string> split_identifier(std::string_view text);

}  // namespace vesk
