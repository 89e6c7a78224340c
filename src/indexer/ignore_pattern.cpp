/*
 * Turns gitignore lines into IgnorePattern values and decides whether they match an entry.
 * parse_ignore_pattern strips comments, trailing blanks, a leading '!' and the outer slashes,
 * recording them as flags. pattern_matches picks the entry's name or its relative path as the
 * subject, then compares literally or through Wildmatch. Wildmatch::run walks glob and text one
 * byte at a time, hands star runs to match_star and brackets to match_class, and these recurse
 * through run_once, which caches outcomes when the glob has two star runs. IgnoreList keeps one
 * file's patterns and tries them last line first.
 */
#include "indexer/ignore_pattern.hpp"

#include <cstdint>
#include <unordered_map>

#include "base/utf8.hpp"

namespace vesk {

namespace {

// Trailing blanks end a pattern unless the last one is escaped; a lone trailing '\' keeps them all.
std::string_view trim_trailing_blanks(std::string_view line) {
    std::size_t end = line.size();
    std::size_t first_blank = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (first_blank == std::string_view::npos) first_blank = i;
            continue;
        }
        if (line[i] == '\\') {
            // A '\' as the very last byte escapes nothing, so the line is returned untrimmed.
            if (++i == line.size()) return line;
        }
        first_blank = std::string_view::npos;
    }
    if (first_blank != std::string_view::npos) end = first_blank;
    return line.substr(0, end);
}

// Only ASCII bytes are tested; a byte of 0x80 or above is in no class.
bool in_character_class(std::string_view name, unsigned char c) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool print = c >= 0x20 && c <= 0x7e;
    if (name == "alnum") return upper || lower || digit;
    if (name == "alpha") return upper || lower;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return c < 0x20 || c == 0x7f;
    if (name == "digit") return digit;
    if (name == "graph") return print && c != ' ';
    if (name == "lower") return lower;
    if (name == "print") return print;
    if (name == "punct") return print && c != ' ' && !upper && !lower && !digit;
    // '\t' through '\r' covers tab, line feed, vertical tab, form feed and carriage return.
    if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
    if (name == "upper") return upper;
    if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return false;
}

bool is_class_name(std::string_view name) {
    for (std::string_view known : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct",
                                   "space", "upper", "xdigit"}) {
        if (name == known) return true;
    }
    return false;
}

// The outcomes of git's wildmatch. The two abort results tell an enclosing '*' that trying
// later starting points cannot help, which keeps matching polynomial on hostile patterns.
enum class Wild { Match, NoMatch, AbortAll, AbortToDoubleStar };

// Whether the glob holds a second run of '*' after its first: only then can one (glob, text)
// position be reached twice, once through each star.
bool has_two_star_runs(std::string_view glob) {
    const std::size_t first = glob.find('*');
    if (first == std::string_view::npos) return false;
    const std::size_t after = glob.find_first_not_of('*', first);
    return after != std::string_view::npos && glob.find('*', after) != std::string_view::npos;
}

class Wildmatch {
public:
    Wildmatch(std::string_view glob, std::string_view text, bool pathname)
        : glob_(glob), text_(text), pathname_(pathname), remember_(has_two_star_runs(glob)) {}

    // Each pass of the loop consumes one glob byte and one text byte. A star case instead moves p
    // and t itself.
    Wild run(std::size_t p, std::size_t t) const {
        for (; p < glob_.size(); ++p, ++t) {
            unsigned char p_ch = at_glob(p);
            const unsigned char t_ch = at_text(t);
            // Past the end of the text, at_text gives 0. Later starts of an enclosing star leave
            // even less text, so no start can help.
            if (t >= text_.size() && p_ch != '*') return Wild::AbortAll;
            switch (p_ch) {
                case '\\':
                    p_ch = at_glob(++p);
                    if (t_ch != p_ch) return Wild::NoMatch;
                    break;
                case '?':
                    if (pathname_ && t_ch == '/') return Wild::NoMatch;
                    break;
                case '*': {
                    const StarResult star = match_star(p, t);
                    if (star.done) return star.result;
                    // The loop's ++p and ++t then consume the glob's '/' together with the text's
                    // '/'.
                    p = star.p;
                    t = star.t;
                    break;
                }
                case '[': {
                    const ClassResult cls = match_class(p, t_ch);
                    if (cls.result) return *cls.result;
                    // p rests on the closing ']', which the loop's ++p moves past.
                    p = cls.p;
                    break;
                }
                default:
                    if (t_ch != p_ch) return Wild::NoMatch;
                    break;
            }
        }
        // The glob is used up, so this is a match only if the text is used up as well.
        return t >= text_.size() ? Wild::Match : Wild::NoMatch;
    }

private:
    // run(p, t) depends on nothing but p and t. Stars try many splits of the text, and stars
    // behind them would try theirs again for every one: each outcome is worked out once, which
    // keeps the work within the glob's star count times the text's length squared.
    Wild run_once(std::size_t p, std::size_t t) const {
        if (!remember_) return run(p, t);
        // t never exceeds the text's size, so each (p, t) pair gets its own key. For a text of 4
        // bytes, p=2 and t=3 give 13.
        const std::uint64_t key = static_cast<std::uint64_t>(p) * (text_.size() + 1) + t;
        if (const auto known = tried_.find(key); known != tried_.end()) return known->second;
        const Wild outcome = run(p, t);
        tried_.emplace(key, outcome);
        return outcome;
    }

    struct StarResult {
        bool done = false;
        Wild result = Wild::NoMatch;
        std::size_t p = 0;  // when not done: the '/' after a single '*', to be consumed with the text's '/'
        std::size_t t = 0;
    };

    struct ClassResult {
        std::optional<Wild> result;
        std::size_t p = 0;  // the closing ']'
    };

    unsigned char at_glob(std::size_t i) const { return i < glob_.size() ? static_cast<unsigned char>(glob_[i]) : 0; }
    unsigned char at_text(std::size_t i) const { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0; }

    // "**/**/" matches just what "**/" matches. `slash` is at the '/' that ends a "**/"; returns the
    // '/' ending the last of the copies that follow it directly. Each copy would otherwise be one
    // more level of recursion, however short the text.
    std::size_t skip_repeated_double_stars(std::size_t slash) const {
        while (at_glob(slash + 1) == '*' && at_glob(slash + 2) == '*') {
            std::size_t end = slash + 3;
            while (at_glob(end) == '*') ++end;
            if (at_glob(end) != '/') break;
            slash = end;
        }
        return slash;
    }

    // `p` is at the first '*' of a run.
    StarResult match_star(std::size_t p, std::size_t t) const {
        const std::size_t first = p;
        bool match_slash = !pathname_;
        if (at_glob(++p) == '*') {
            while (at_glob(++p) == '*') {
            }
            // A run counts as '**' only when it fills a whole path component: after the start or a
            // '/', and before the end, a '/', or an escaped '/'.
            const bool starts_component = first == 0 || glob_[first - 1] == '/';
            const unsigned char next = at_glob(p);
            const bool ends_component = next == 0 || next == '/' || (next == '\\' && at_glob(p + 1) == '/');
            if (starts_component && ends_component) {
                if (next == '/') {
                    p = skip_repeated_double_stars(p);
                    if (run_once(p + 1, t) == Wild::Match) return {true, Wild::Match};
                }
                match_slash = true;
            } else {
                // A "**" that shares its component with other characters acts like a '*' that
                // cannot cross a '/'.
                match_slash = false;
            }
        }
        if (p >= glob_.size()) {
            // A trailing star that cannot cross slashes fails when a '/' remains.
            // AbortToDoubleStar lets an enclosing '**' retry from a later start.
            if (!match_slash && text_.find('/', t) != std::string_view::npos) return {true, Wild::AbortToDoubleStar};
            return {true, Wild::Match};
        }
        if (!match_slash && glob_[p] == '/') {
            const std::size_t slash = text_.find('/', t);
            if (slash == std::string_view::npos) return {true, Wild::AbortAll};
            return {false, Wild::NoMatch, p, slash};
        }
        for (; t < text_.size(); ++t) {
            const Wild rest = run_once(p, t);
            if (rest != Wild::NoMatch) {
                // Match and AbortAll go straight up. AbortToDoubleStar is passed on unless this
                // star can cross slashes itself and keeps trying.
                if (!match_slash || rest != Wild::AbortToDoubleStar) return {true, rest};
            } else if (!match_slash && text_[t] == '/') {
                return {true, Wild::AbortToDoubleStar};
            }
        }
        return {true, Wild::AbortAll};
    }

    // `p` is at the '['. The first member may be ']'; an unterminated class matches nothing.
    ClassResult match_class(std::size_t p, unsigned char t_ch) const {
        // '^' is folded into '!' so both negate the same way.
        unsigned char p_ch = at_glob(++p);
        if (p_ch == '^') p_ch = '!';
        const bool negated = p_ch == '!';
        if (negated) p_ch = at_glob(++p);
        unsigned char prev_ch = 0;
        bool matched = false;
        // The first member is read before any ']' test, so in "[]a]" the ']' is a member.
        do {
            if (p >= glob_.size()) return {Wild::AbortAll};
            if (p_ch == '\\') {
                p_ch = at_glob(++p);
                if (p >= glob_.size()) return {Wild::AbortAll};
                if (t_ch == p_ch) matched = true;
            } else if (p_ch == '-' && prev_ch != 0 && p + 1 < glob_.size() && glob_[p + 1] != ']') {
                p_ch = at_glob(++p);
                if (p_ch == '\\') {
                    p_ch = at_glob(++p);
                    if (p >= glob_.size()) return {Wild::AbortAll};
                }
                if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
                // Clearing p_ch keeps a range's end from starting another range, as in "a-c-e".
                p_ch = 0;
            } else if (p_ch == '[' && at_glob(p + 1) == ':') {
                const std::size_t name_start = p + 2;
                std::size_t close = name_start;
                while (close < glob_.size() && glob_[close] != ']') ++close;
                if (close >= glob_.size()) return {Wild::AbortAll};
                // p stays on the '[', so the next turn reads the ':' as an ordinary member.
                if (close == name_start || glob_[close - 1] != ':') {
                    // Not a "[:name:]": the '[' is an ordinary member.
                    if (t_ch == '[') matched = true;
                } else {
                    const std::string_view name = glob_.substr(name_start, close - name_start - 1);
                    // An unknown class name makes the whole glob match nothing.
                    if (!is_class_name(name)) return {Wild::AbortAll};
                    if (in_character_class(name, t_ch)) matched = true;
                    p = close;
                    p_ch = 0;
                }
            } else if (t_ch == p_ch) {
                matched = true;
            }
            prev_ch = p_ch;
            p_ch = at_glob(++p);
        } while (p_ch != ']');
        // With pathname, a '/' never matches a bracket, not even a negated one.
        if (matched == negated || (pathname_ && t_ch == '/')) return {Wild::NoMatch};
        return {std::nullopt, p};
    }

    std::string_view glob_;
    std::string_view text_;
    bool pathname_;
    bool remember_;
    // mutable because run is const; it is filled only when remember_ is set.
    mutable std::unordered_map<std::uint64_t, Wild> tried_;  // run's outcome by p * (text size + 1) + t
};

// Without '*', '?', '[' or '\', byte equality gives the same answer as wildmatch.
bool is_literal(std::string_view glob) { return glob.find_first_of("*?[\\") == std::string_view::npos; }

}  // namespace

std::optional<IgnorePattern> parse_ignore_pattern(std::string_view line) {
    // Bytes from the first NUL on are dropped.
    if (const auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    // A '#' is tested before trimming, and a line of blanks only trims to empty and is rejected
    // further down.
    if (line.empty() || line.front() == '#') return std::nullopt;
    line = trim_trailing_blanks(line);
    IgnorePattern pattern;
    if (line.starts_with('!')) {
        pattern.negated = true;
        line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
        pattern.directory_only = true;
        line.remove_suffix(1);
    }
    // This is decided after the trailing '/' is removed and before the leading one is. So "foo/"
    // matches by name at any depth, while "/foo" matches by path.
    pattern.name_only = line.find('/') == std::string_view::npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    // A line of just "!", "/" or "!/" leaves no glob.
    if (line.empty()) return std::nullopt;
    pattern.glob = std::string(line);
    return pattern;
}

bool wildcard_matches(std::string_view glob, std::string_view text, bool pathname) {
    // Each call builds its own Wildmatch, so cached outcomes never outlive one match.
    return Wildmatch(glob, text, pathname).run(0, 0) == Wild::Match;
}

bool pattern_matches(const IgnorePattern& pattern, std::string_view path, std::string_view name, bool is_dir) {
    if (pattern.directory_only && !is_dir) return false;
    // Path patterns run in pathname mode, where only '**' crosses '/'.
    const std::string_view subject = pattern.name_only ? name : path;
    if (is_literal(pattern.glob)) return subject == pattern.glob;
    return wildcard_matches(pattern.glob, subject, !pattern.name_only);
}

IgnoreList IgnoreList::parse(std::string_view text) {
    // A UTF-8 byte-order mark is skipped.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    IgnoreList list;
    for (const std::string_view line : split_lines(text)) {
        if (auto pattern = parse_ignore_pattern(line)) list.patterns_.push_back(std::move(*pattern));
    }
    return list;
}

IgnoreMatch IgnoreList::match(std::string_view path, std::string_view name, bool is_dir,
                              const std::stop_token& stop) const {
    // Walking backwards makes the first hit the file's last matching line. A stop ends the loop
    // with None.
    for (auto it = patterns_.rbegin(); it != patterns_.rend() && !stop.stop_requested(); ++it) {
        if (pattern_matches(*it, path, name, is_dir)) return it->negated ? IgnoreMatch::Keep : IgnoreMatch::Ignore;
    }
    return IgnoreMatch::None;
}

}  // namespace vesk
