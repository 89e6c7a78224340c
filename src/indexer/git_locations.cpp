/*
 * Locates git's exclude files: the user-wide one named by core.excludesfile in the user config
 * files, or git's default ignore path when none is set, and a repository's info/exclude, reached
 * through a .git directory or a .git pointer file and then any commondir file. ConfigScanner walks
 * config text once from a moving position, tracking the current section, and keeps the last
 * matching assignment.
 */
#include "indexer/git_locations.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "base/file_read.hpp"
#include "base/fs.hpp"

namespace vesk {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Reads git configuration text the way git does for the parts that decide one key: sections,
// case-insensitive names, quoted values with escapes, comments and line continuations.
class ConfigScanner {
public:
    explicit ConfigScanner(std::string_view text) : text_(text) {}

    // Scans the whole text, so a later assignment of the key replaces an earlier one. Keys before
    // any section header sit in the empty section.
    std::optional<std::string> find(std::string_view section, std::string_view key) {
        std::optional<std::string> found;
        std::string current;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n' || is_blank(c)) {
                ++pos_;
            } else if (c == '#' || c == ';') {
                skip_line();
            } else if (c == '[') {
                current = read_section();
            } else if (is_alpha(c)) {
                const std::string name = read_name();
                auto value = read_assignment();
                // A bare name (no "=") yields nullopt and leaves an earlier value in place.
                if (current == section && name == key && value) found = std::move(value);
            } else {
                // A line starting with anything else, such as a digit, is skipped whole.
                skip_line();
            }
        }
        return found;
    }

private:
    void skip_line() {
        const auto end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    }

    // "[core]" gives "core"; a subsection ("[core \"x\"]" or "[core.x]") never equals a plain name.
    std::string read_section() {
        // The closing bracket must come before the line ends; otherwise the header line is skipped
        // and the "\n" marker matches no section.
        const auto close = text_.find_first_of("]\n", pos_);
        if (close == std::string_view::npos || text_[close] != ']') {
            skip_line();
            return "\n";
        }
        const std::string_view inside = text_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        // "[core.x]" lowercases to "core.x", which differs from "core"; quoted subsections return
        // the marker, since no section name holds a newline.
        if (inside.find('"') != std::string_view::npos) return "\n";
        return lower(inside);
    }

    std::string read_name() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (is_alpha(text_[pos_]) || is_digit(text_[pos_]) || text_[pos_] == '-')) ++pos_;
        return lower(text_.substr(start, pos_ - start));
    }

    // After a name: "= value" gives the value; a bare name or a malformed line gives nullopt.
    std::optional<std::string> read_assignment() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
        if (pos_ >= text_.size() || text_[pos_] != '=') {
            skip_line();
            return std::nullopt;
        }
        ++pos_;
        return read_value();
    }

    // Each unquoted blank between characters becomes one space and trailing blanks are dropped.
    // For example, "a \t b  " traces to "a" then three pending blanks, giving "a   b".
    std::optional<std::string> read_value() {
        std::string value;
        std::size_t pending_blanks = 0;
        bool quoted = false;
        bool comment = false;
        bool valid = true;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\n') break;
            if (comment) continue;
            if (!quoted && is_blank(c)) {
                // Blanks before the first character are dropped.
                if (!value.empty()) ++pending_blanks;
                continue;
            }
            if (!quoted && (c == '#' || c == ';')) {
                comment = true;
                continue;
            }
            value.append(pending_blanks, ' ');
            pending_blanks = 0;
            // Escapes work inside and outside quotes; a backslash before a newline consumes it, so
            // the value continues on the next line.
            if (c == '\\') {
                if (pos_ >= text_.size()) {
                    valid = false;
                    break;
                }
                const char escaped = text_[pos_++];
                switch (escaped) {
                    case '\n': break;
                    case 'n': value.push_back('\n'); break;
                    case 't': value.push_back('\t'); break;
                    case 'b': value.push_back('\b'); break;
                    case '\\':
                    case '"': value.push_back(escaped); break;
                    // An unknown escape spoils the value, but the loop still runs to the line end
                    // so the next read starts on a fresh line.
                    default: valid = false; break;
                }
            } else if (c == '"') {
                quoted = !quoted;
            } else {
                value.push_back(c);
            }
        }
        // An unterminated quote or a dangling backslash discards the assignment.
        if (!valid || quoted) return std::nullopt;
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::vector<std::string> user_config_files() {
    // When GIT_CONFIG_GLOBAL is set, it is the only user config file read.
    if (const std::string global = environment("GIT_CONFIG_GLOBAL"); !global.empty()) return {global};
    std::vector<std::string> files;
    const std::string home = environment("HOME");
    // The XDG (or ~/.config) file comes before ~/.gitconfig, so a value in ~/.gitconfig wins.
    if (const std::string xdg = environment("XDG_CONFIG_HOME"); !xdg.empty()) {
        files.push_back(join_path(xdg, "git/config"));
    } else if (!home.empty()) {
        files.push_back(join_path(home, ".config/git/config"));
    }
    if (!home.empty()) files.push_back(join_path(home, ".gitconfig"));
    return files;
}

std::optional<std::string> expand_home(const std::string& path) {
    // Only "~" and "~/..." are expanded; other paths come back unchanged. Without HOME, a tilde
    // path gives nullopt.
    if (path != "~" && !path.starts_with("~/")) return path;
    const std::string home = environment("HOME");
    if (home.empty()) return std::nullopt;
    return path == "~" ? home : join_path(home, path.substr(2));
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A .git pointer file or a commondir file holds one path.
constexpr std::size_t kMaxPointerFileBytes = 64 * 1024;

std::string trim_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> core_excludes_file(std::string_view config_text) {
    return ConfigScanner(config_text).find("core", "excludesfile");
}

std::optional<std::string> find_global_excludes_file() {
    std::optional<std::string> configured;
    // Unreadable files are skipped; the last file that sets the key decides.
    for (const std::string& file : user_config_files()) {
        auto text = read_file_bytes(file, kMaxReadBytes);
        if (!text) continue;
        if (auto value = core_excludes_file(*text)) configured = std::move(value);
    }
    // An explicitly empty setting means no global excludes file; the default path is not used
    // then.
    if (configured) return configured->empty() ? std::nullopt : expand_home(*configured);
    if (const std::string xdg = environment("XDG_CONFIG_HOME"); !xdg.empty()) return join_path(xdg, "git/ignore");
    if (const std::string home = environment("HOME"); !home.empty()) return join_path(home, ".config/git/ignore");
    return std::nullopt;
}

std::optional<std::string> find_repository_exclude_file(const std::string& dir) {
    const std::string dot_git = join_path(dir, ".git");
    std::string git_dir;
    if (is_directory(dot_git)) {
        git_dir = dot_git;
    } else {
        // When .git is not a directory, it is read as a pointer file. Only its first line is used,
        // and it must start with "gitdir: ".
        auto pointer = read_file_bytes(dot_git, kMaxPointerFileBytes);
        if (!pointer) return std::nullopt;
        const std::string line = trim_line_end(pointer->substr(0, pointer->find('\n')));
        if (!line.starts_with("gitdir: ")) return std::nullopt;
        // Skips the eight characters of "gitdir: " and joins the rest to the work tree directory.
        git_dir = join_path(dir, line.substr(8));
    }
    // A linked work tree shares the exclude file of the repository it belongs to.
    std::string common_dir = git_dir;
    // A readable commondir file redirects to the shared git directory; its path is joined to the
    // git directory.
    if (auto common = read_file_bytes(join_path(git_dir, "commondir"), kMaxPointerFileBytes)) {
        common_dir = join_path(git_dir, trim_line_end(*common));
    }
    // The returned path is not checked for existence.
    return join_path(common_dir, "info/exclude");
}

}  // namespace vesk
