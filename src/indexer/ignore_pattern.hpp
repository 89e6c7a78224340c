#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// What an ignore pattern, or a whole ignore file, says about one entry.
enum class IgnoreMatch { None, Ignore, Keep };

// One line of an ignore file in gitignore syntax, as git reads it.
struct IgnorePattern {
    std::string glob;             // the wildcard text, without '!', leading '/' or trailing '/'
    bool negated = false;         // a '!' line: a match keeps the entry
    bool directory_only = false;  // a trailing '/': matches directories only
    bool name_only = false;       // no '/' inside: matches the entry's name at any depth

    bool operator==(const IgnorePattern&) const = default;
};

// Parses one line (without its line feed). Blank lines and '#' comments give nullopt.
// Trailing blanks are dropped unless escaped with '\'.
std::optional<IgnorePattern> parse_ignore_pattern(std::string_view line);

// Git's wildmatch: '?', '*', '[...]' with ranges, '!'/'^' negation and [:class:] names, '\' escapes,
// and '**' between slashes. With `pathname`, only '**' crosses a '/'.
bool wildcard_matches(std::string_view glob, std::string_view text, bool pathname);

// True iff the pattern matches an entry whose path relative to the ignore file's directory is
// `path` (components joined by '/'), whose last component is `name`.
bool pattern_matches(const IgnorePattern& pattern, std::string_view path, std::string_view name, bool is_dir);

// The patterns of one ignore file; the last matching line decides.
class IgnoreList {
public:
    IgnoreList() = default;
    // Reads gitignore text: lines end at '\n' (a '\r' before it is dropped); a leading
    // byte-order mark is skipped.
    static IgnoreList parse(std::string_view text);

    bool empty() const { return patterns_.empty(); }
    // What the last matching line says. Once `stop` is requested the lines not yet tried count as
    // not matching: a file of many slow lines must not hold up the end of a walk.
    IgnoreMatch match(std::string_view path, std::string_view name, bool is_dir,
                      const std::stop_token& stop = {}) const;

private:
    std::vector<IgnorePattern> patterns_;
};

}  // namespace vesk
