#include "session/memory_insertion.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include "base/utf8.hpp"

namespace vesk {

namespace {

// The fixed parts of the layout, as nlohmann writes a SessionMemory with two-space indentation.
constexpr std::string_view kDocumentStart = "{\n  \"sessions\": [\n";
constexpr std::string_view kDocumentEnd = "\n  ]\n}";
constexpr std::string_view kSessionStart = "    {\n      \"id\": ";
constexpr std::string_view kSessionTimestamp = ",\n      \"timestamp\": ";
constexpr std::string_view kSessionCalls = ",\n      \"calls\": ";
constexpr std::string_view kCallsStart = "[\n";
constexpr std::string_view kCallsEnd = "\n      ]";
constexpr std::string_view kSessionEnd = "\n    }";
constexpr std::string_view kCallStart = "        {\n          \"query\": ";
constexpr std::string_view kCallOutcome = ",\n          \"outcome\": ";
constexpr std::string_view kCallSymbols = ",\n          \"symbols\": ";
constexpr std::string_view kCallFiles = ",\n          \"files\": ";
constexpr std::string_view kCallTokens = ",\n          \"tokens\": ";
constexpr std::string_view kCallStale = ",\n          \"stale\": ";
constexpr std::string_view kCallTimestamp = ",\n          \"timestamp\": ";
constexpr std::string_view kCallEnd = "\n        }";
constexpr std::string_view kListStart = "[\n";
constexpr std::string_view kListItem = "            ";
constexpr std::string_view kListEnd = "\n          ]";
constexpr std::string_view kEmptyList = "[]";
constexpr std::string_view kSeparator = ",\n";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// The one escape nlohmann writes for a character, or false for any other escape: the short
// forms for quotation mark, backslash, backspace, form feed, line feed, carriage return and tab,
// and \u00xx in small hex digits for the other control characters.
bool is_written_escape(std::string_view escape) {
    if (escape.size() == 2) return std::string_view("\"\\bfnrt").find(escape[1]) != std::string_view::npos;
    if (escape.size() != 6 || !escape.starts_with("\\u00") || !is_lower_hex(escape[4]) || !is_lower_hex(escape[5])) {
        return false;
    }
    const int value = hex_value(escape[4]) * 16 + hex_value(escape[5]);
    return value < 0x20 && value != '\b' && value != '\t' && value != '\n' && value != '\f' && value != '\r';
}

// A reader of exactly the layout format_session_memory writes: fixed indentation and key order,
// strings escaped as nlohmann escapes them and valid UTF-8, integers as unsigned decimals that fit
// in 64 bits. Any other byte makes it give up; that is always safe, as the caller then reads the
// file the long way.
class LayoutReader {
public:
    explicit LayoutReader(std::string_view text) : text_(text) {}

    struct Place {
        std::size_t offset;
        bool new_session;
    };

    // Where a call of the session whose id nlohmann writes as `written_id` goes: after the last
    // call of the first session with that id, else after the last session.
    std::optional<Place> find_place(std::string_view written_id) {
        if (!take(kDocumentStart)) return std::nullopt;
        std::optional<std::size_t> calls_end;
        bool found = false;
        do {
            auto session = read_session();
            if (!session) return std::nullopt;
            if (!found && session->id == written_id) {
                found = true;
                calls_end = session->calls_end;
            }
        } while (take(kSeparator));
        const std::size_t sessions_end = at_;
        if (!take(kDocumentEnd) || at_ != text_.size()) return std::nullopt;
        if (!found) return Place{sessions_end, true};
        if (!calls_end) return std::nullopt;
        return Place{*calls_end, false};
    }

private:
    struct SessionSpan {
        std::string_view id;                   // as written, without the quotation marks
        std::optional<std::size_t> calls_end;  // just after its last call; nullopt without calls
    };

    bool take(std::string_view expected) {
        if (!text_.substr(at_).starts_with(expected)) return false;
        at_ += expected.size();
        return true;
    }

    std::optional<SessionSpan> read_session() {
        if (!take(kSessionStart)) return std::nullopt;
        const auto id = read_string();
        if (!id || !take(kSessionTimestamp) || !read_unsigned() || !take(kSessionCalls)) return std::nullopt;
        SessionSpan session{*id, std::nullopt};
        if (!take(kEmptyList)) {
            if (!take(kCallsStart)) return std::nullopt;
            do {
                if (!read_call()) return std::nullopt;
                session.calls_end = at_;
            } while (take(kSeparator));
            if (!take(kCallsEnd)) return std::nullopt;
        }
        if (!take(kSessionEnd)) return std::nullopt;
        return session;
    }

    bool read_call() {
        return take(kCallStart) && read_string() && take(kCallOutcome) && (take("null") || read_string()) &&
               take(kCallSymbols) && read_string_list() && take(kCallFiles) && read_string_list() &&
               take(kCallTokens) && read_unsigned() && take(kCallStale) && (take("false") || take("true")) &&
               take(kCallTimestamp) && read_unsigned() && take(kCallEnd);
    }

    bool read_string_list() {
        if (take(kEmptyList)) return true;
        if (!take(kListStart)) return false;
        do {
            if (!take(kListItem) || !read_string()) return false;
        } while (take(kSeparator));
        return take(kListEnd);
    }

    // The string's content as written, between its quotation marks. Runs of plain ASCII are
    // passed over eight bytes at a time; UTF-8 is checked only in a string that has other bytes.
    std::optional<std::string_view> read_string() {
        if (!take("\"")) return std::nullopt;
        const std::size_t start = at_;
        bool ascii = true;
        while (at_ < text_.size()) {
            at_ = skip_plain_ascii(at_);
            if (at_ >= text_.size()) break;
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                const std::string_view content = text_.substr(start, at_ - start);
                ++at_;
                if (!ascii && !is_valid_utf8(content)) return std::nullopt;
                return content;
            }
            if (c < 0x20) return std::nullopt;
            if (c == '\\') {
                const std::size_t length = at_ + 1 < text_.size() && text_[at_ + 1] == 'u' ? 6 : 2;
                if (!is_written_escape(text_.substr(at_, length))) return std::nullopt;
                at_ += length;
            } else {
                ascii = ascii && c < 0x80;
                ++at_;
            }
        }
        return std::nullopt;
    }

    // The first position from `at` on, in steps of eight bytes, whose eight bytes are not all
    // printable ASCII other than the quotation mark and the backslash.
    std::size_t skip_plain_ascii(std::size_t at) const {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHighs = 0x8080808080808080ull;
        const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
        while (at + 8 <= text_.size()) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, text_.data() + at, 8);
            const std::uint64_t special = has_zero(chunk ^ (kOnes * '"')) | has_zero(chunk ^ (kOnes * '\\')) |
                                          ((chunk - kOnes * 0x20) & ~chunk) | chunk;
            if ((special & kHighs) != 0) return at;
            at += 8;
        }
        return at;
    }

    // 0, or digits without a leading 0 whose value fits in 64 bits.
    bool read_unsigned() {
        const std::size_t start = at_;
        std::uint64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
            value = value * 10 + digit;
            ++at_;
        }
        const std::size_t digits = at_ - start;
        return digits == 1 || (digits > 1 && text_[start] != '0');
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The text nlohmann writes for a JSON string holding `text`, without the quotation marks.
std::optional<std::string> written_string(const std::string& text) {
    try {
        const std::string quoted =
            nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
        return quoted.substr(1, quoted.size() - 2);
    } catch (const nlohmann::ordered_json::exception&) {
        return std::nullopt;
    }
}

// The text of a memory holding only `session` with `call`, cut to the new session (or to the
// call alone) as it stands inside any memory file: the layout indents each level alike.
std::optional<std::string> written_piece(const std::string& session_id, const SessionCall& call, bool new_session) {
    auto document = format_session_memory(SessionMemory{{Session{session_id, call.timestamp, {call}}}});
    if (!document) return std::nullopt;
    const std::string_view text = *document;
    if (new_session) {
        return std::string(text.substr(kDocumentStart.size(), text.size() - kDocumentStart.size() - kDocumentEnd.size()));
    }
    const std::size_t call_start = text.find(kCallStart);
    const std::size_t call_end = text.size() - kDocumentEnd.size() - kSessionEnd.size() - kCallsEnd.size();
    return std::string(text.substr(call_start, call_end - call_start));
}

}  // namespace

std::optional<std::string> insert_call_text(std::string_view text, std::string_view session_id,
                                            const SessionCall& call) {
    const std::string id(session_id);
    const auto written_id = written_string(id);
    if (!written_id) return std::nullopt;
    const auto place = LayoutReader(text).find_place(*written_id);
    if (!place) return std::nullopt;
    const auto piece = written_piece(id, call, place->new_session);
    if (!piece) return std::nullopt;
    std::string result;
    result.reserve(text.size() + kSeparator.size() + piece->size());
    result.append(text.substr(0, place->offset));
    result.append(kSeparator);
    result.append(*piece);
    result.append(text.substr(place->offset));
    return result;
}

}  // namespace vesk
