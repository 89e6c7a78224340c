#include "graph/schema_text.hpp"

namespace vesk {

namespace {

// The white space of SQLite's tokenizer.
bool is_blank(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
}

bool is_separator(char byte) { return byte == '(' || byte == ')' || byte == ','; }

// The end of the token that starts at `at`: past the closing quote of a quoted name or string (a
// doubled quote inside reads as two tokens side by side, which keeps it as it is), else one byte.
std::size_t token_end(std::string_view text, std::size_t at) {
    const char opening = text[at];
    if (opening != '\'' && opening != '"' && opening != '`' && opening != '[') return at + 1;
    const std::size_t closing = text.find(opening == '[' ? ']' : opening, at + 1);
    return closing == std::string_view::npos ? text.size() : closing + 1;
}

}  // namespace

std::string normalise_definition(std::string_view sql) {
    std::string text;
    bool blank_before = false;
    for (std::size_t at = 0; at < sql.size();) {
        if (is_blank(sql[at])) {
            blank_before = true;
            ++at;
            continue;
        }
        if (blank_before && !text.empty() && !is_separator(text.back()) && !is_separator(sql[at])) text += ' ';
        blank_before = false;
        const std::size_t end = token_end(sql, at);
        text.append(sql.substr(at, end - at));
        at = end;
    }
    return text;
}

std::vector<std::string> definition_parts(std::string_view normalised) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t at = 0; at < normalised.size(); at = token_end(normalised, at)) {
        const char byte = normalised[at];
        const bool opens_list = byte == '(' && depth++ == 0;
        const bool ends_item = (byte == ',' && depth == 1) || (byte == ')' && --depth == 0);
        if (opens_list || ends_item) {
            parts.emplace_back(normalised.substr(start, at - start));
            start = at + 1;
        }
        if (byte == ')' && depth == 0) break;
    }
    if (start < normalised.size()) parts.emplace_back(normalised.substr(start));
    return parts;
}

}  // namespace vesk
