/*
 * Process-wide logging to standard error. A filter spec is parsed into directives (an optional
 * target prefix with a highest level) plus an optional RE2 expression on messages, then installed
 * with a colour choice into one mutex-guarded logger. Each write takes that lock, asks the filter
 * whether the level is enabled for the target and whether the message matches, then formats one
 * bracketed line with a UTC timestamp and writes it with retried write calls. Directives are kept
 * sorted by name length, so enabled scans from the back and the longest matching prefix wins.
 */
#include "base/logger.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <re2/re2.h>

#include "base/utf8.hpp"

namespace vesk::log {

namespace {

// Only the input is lowered, since the table names are already lowercase, so "WARN" gives
// Level::Warn; a size mismatch rejects a name before any character is compared.
std::optional<Level> parse_level(std::string_view text) {
    static constexpr std::pair<std::string_view, Level> kNames[] = {
        {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
        {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
    };
    for (const auto& [name, level] : kNames) {
        if (text.size() == name.size() &&
            std::equal(text.begin(), text.end(), name.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
            return level;
        }
    }
    return std::nullopt;
}

// Strips the six C white-space characters from both ends; an all-blank input gives an empty view.
std::string_view trim_blanks(std::string_view text) {
    const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Keeps empty pieces: "a,,b" gives three parts, "" gives one empty part, and a trailing separator
// gives a trailing empty part. The views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// A piece without '=' is either a bare level, which applies to every target, or a target name
// enabled up to Trace; "name=" also means Trace. More than one '=' is refused. Example:
// "vesk_daemon::mcp=debug" gives name "vesk_daemon::mcp" at Debug.
std::optional<Filter::Directive> parse_directive(std::string_view piece, std::vector<std::string>& warnings) {
    const auto parts = split(piece, '=');
    if (parts.size() == 1) {
        if (auto level = parse_level(parts[0])) return Filter::Directive{std::nullopt, *level};
        return Filter::Directive{std::string(parts[0]), Level::Trace};
    }
    if (parts.size() == 2) {
        const std::string_view level_text = trim_blanks(parts[1]);
        if (level_text.empty()) return Filter::Directive{std::string(parts[0]), Level::Trace};
        if (auto level = parse_level(level_text)) return Filter::Directive{std::string(parts[0]), *level};
        warnings.push_back(fmt::format("invalid logging spec '{}'", level_text));
        return std::nullopt;
    }
    warnings.push_back(fmt::format("invalid logging spec '{}'", piece));
    return std::nullopt;
}

// Labels are padded to five characters so the target column lines up; Off gives an empty label.
const char* level_label(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN ";
        case Level::Info: return "INFO ";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "";
}

// ANSI colour sequences; format_line ends each one with the reset sequence after the label.
const char* level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[1;31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[36m";
        case Level::Off: break;
    }
    return "";
}

// gmtime_r breaks the time down in UTC whatever the local zone is; tm_year counts from 1900 and
// tm_mon from 0, hence the offsets. Example: 0 gives "1970-01-01T00:00:00Z".
std::string utc_timestamp(long long epoch_seconds) {
    const std::time_t seconds = static_cast<std::time_t>(epoch_seconds);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Loops over partial writes and retries after EINTR; on any other error or a zero-byte write it
// gives up without reporting, so logging never fails its caller.
void write_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The mutex guards filter and colour for both install and write; write holds it through formatting
// and output, so lines from different threads do not interleave.
struct Logger {
    std::mutex mutex;
    Filter filter = Filter::default_filter();
    bool colour = false;
};

Logger& logger() {
    static Logger instance;
    return instance;
}

// "always" and "never" force the choice; any other value, or none, colours only when standard
// error is a terminal and TERM is set and is not "dumb".
bool colour_from_style(const char* style) {
    const std::string_view value = style == nullptr ? "" : style;
    if (value == "always") return true;
    if (value == "never") return false;
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term != nullptr && std::string_view(term) != "dumb";
}

}  // namespace

Filter Filter::default_filter() {
    Filter filter;
    filter.directives_.push_back({std::nullopt, Level::Info});
    return filter;
}

// The text before the single '/' is a comma list of directives, the text after it an RE2
// expression on messages. More than one '/' discards the whole spec and keeps errors only.
Filter Filter::parse(std::string_view spec, std::vector<std::string>& warnings) {
    Filter filter;
    const auto halves = split(spec, '/');
    if (halves.size() > 2) {
        warnings.push_back(fmt::format("invalid logging spec '{}' (too many '/'s)", spec));
        filter.directives_.push_back({std::nullopt, Level::Error});
        return filter;
    }
    for (std::string_view piece : split(halves[0], ',')) {
        piece = trim_blanks(piece);
        if (piece.empty()) continue;
        auto directive = parse_directive(piece, warnings);
        if (!directive) continue;
        // A later directive with the same name, or a second unnamed one, replaces the earlier in
        // place, so "info,debug" leaves one unnamed directive at Debug.
        auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                                 [&](const Directive& d) { return d.name == directive->name; });
        if (same != filter.directives_.end()) {
            *same = std::move(*directive);
        } else {
            filter.directives_.push_back(std::move(*directive));
        }
    }
    if (halves.size() == 2) {
        // RE2::Quiet keeps RE2 from logging its own error; the failure is reported through
        // warnings instead and the filter stays without an expression.
        auto regex = std::make_shared<RE2>(halves[1], RE2::Quiet);
        if (regex->ok()) {
            filter.regex_ = regex;
        } else {
            warnings.push_back(fmt::format("invalid regex filter - {}", regex->error()));
        }
    }
    // A spec whose pieces were all empty or invalid falls back to errors only, not to the Info
    // default.
    if (filter.directives_.empty()) filter.directives_.push_back({std::nullopt, Level::Error});
    // An unnamed directive counts as length 0, so it sorts first; stable_sort keeps the order of
    // directives of equal length.
    std::stable_sort(filter.directives_.begin(), filter.directives_.end(), [](const Directive& a, const Directive& b) {
        return a.name.value_or("").size() < b.name.value_or("").size();
    });
    return filter;
}

// Example: with {unnamed Info, "vesk_daemon::indexer" Trace}, Debug for
// "vesk_daemon::indexer::walker" meets the longer prefix first and is enabled, while Debug for
// "vesk_daemon::mcp" falls to the unnamed Info and is not. The prefix test is plain text, so
// "vesk" also matches "vesk_daemonX". When no directive matches, nothing is enabled.
bool Filter::enabled(Level level, std::string_view target) const {
    for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
        if (!it->name || target.starts_with(*it->name)) return level <= it->level;
    }
    return false;
}

// Without an expression every message passes; PartialMatch finds the pattern anywhere in the
// message. The opaque handle is cast back to the RE2 that parse stored.
bool Filter::matches_message(std::string_view message) const {
    if (!regex_) return true;
    return RE2::PartialMatch(message, *static_cast<const RE2*>(regex_.get()));
}

// Each newline is followed by four blanks so continuation lines sit under the header; a trailing
// newline gets them too. The brackets are grey when colour is on.
std::string format_line(Level level, std::string_view target, std::string_view message, long long epoch_seconds,
                        bool colour) {
    std::string indented;
    indented.reserve(message.size());
    for (char c : message) {
        indented.push_back(c);
        if (c == '\n') indented.append("    ");
    }
    const std::string open = colour ? "\x1b[90m[\x1b[0m" : "[";
    const std::string close = colour ? "\x1b[90m]\x1b[0m" : "]";
    const std::string label =
        colour ? fmt::format("{}{}\x1b[0m", level_colour(level), level_label(level)) : level_label(level);
    return fmt::format("{}{} {} {}{} {}\n", open, utc_timestamp(epoch_seconds), label, target, close, indented);
}

// The swap happens under the lock, so a concurrent write sees either the old filter and colour or
// the new ones, never a mix.
void install(Filter filter, bool colour) {
    auto& state = logger();
    std::lock_guard lock(state.mutex);
    state.filter = std::move(filter);
    state.colour = colour;
}

// An unset VESK_LOG keeps the Info default; one that is not valid UTF-8 is parsed as an empty
// spec, which gives errors only and no warning. Warnings are written directly, before the new
// filter is installed.
void init_logging() {
    const char* spec = std::getenv("VESK_LOG");
    std::vector<std::string> warnings;
    Filter filter = Filter::default_filter();
    if (spec != nullptr) {
        const std::string_view text = spec;
        filter = Filter::parse(is_valid_utf8(text) ? text : std::string_view(), warnings);
    }
    for (const auto& warning : warnings) write_stderr(fmt::format("warning: {}, ignoring it\n", warning));
    install(std::move(filter), colour_from_style(std::getenv("VESK_LOG_STYLE")));
}

// The filter is checked before the clock is read, so a disabled call skips formatting the line;
// the timestamp has one-second resolution.
void write(Level level, std::string_view target, std::string_view message) {
    auto& state = logger();
    std::lock_guard lock(state.mutex);
    if (!state.filter.enabled(level, target) || !state.filter.matches_message(message)) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    write_stderr(format_line(level, target, message, seconds, state.colour));
}

}  // namespace vesk::log

