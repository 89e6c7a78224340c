#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vesk::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kTargetDaemon = "vesk_daemon";
inline constexpr std::string_view kTargetMcp = "vesk_daemon::mcp";
inline constexpr std::string_view kTargetIndexer = "vesk_daemon::indexer";
inline constexpr std::string_view kTargetWalker = "vesk_daemon::indexer::walker";

// A parsed log-filter value: per-target levels and an optional message expression.
class Filter {
public:
    // Parses the filter syntax; each invalid piece is appended to `warnings` as the text that
    // follows "warning: " on standard error.
    static Filter parse(std::string_view spec, std::vector<std::string>& warnings);
    static Filter default_filter();

    bool enabled(Level level, std::string_view target) const;
    bool matches_message(std::string_view message) const;

    struct Directive {
        std::optional<std::string> name;
        Level level;
    };

private:
    std::vector<Directive> directives_;  // shortest name first
    std::shared_ptr<const void> regex_;  // RE2 behind an opaque handle keeps RE2 out of this header
};

// "[2024-03-07T09:05:01Z INFO  vesk_daemon] message" with continuation lines indented by four blanks.
std::string format_line(Level level, std::string_view target, std::string_view message, long long epoch_seconds,
                        bool colour);

// Installs the process-wide logger from VESK_LOG and VESK_LOG_STYLE; warnings go to standard error.
void init_logging();

// Installs a given filter; used by tests and by init_logging.
void install(Filter filter, bool colour);

void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vesk::log
