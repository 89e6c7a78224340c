#include "base/json.hpp"

#include <limits>
#include <vector>

namespace vesk {

namespace {

// nlohmann has no depth limit of its own, so the nesting is measured before parsing.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth >= kMaxJsonDepth) return false;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

// Builds the tree as nlohmann's own parser does, but moves every string and key out of the lexer's
// buffer instead of copying it, so a line that is mostly one long string is held once in the tree.
class TreeBuilder {
public:
    explicit TreeBuilder(Json& root) : root_(root) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(std::string& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    // Places a value in the innermost open container (a repeated key keeps the later value).
    Json& place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return parent.back();
        }
        Json& slot = parent[std::move(key_)];
        slot = std::move(value);
        return slot;
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    // The pointers stay valid: a container only grows after its open child has been closed.
    bool open(Json container) {
        open_.push_back(&place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;
    std::string key_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return fail("JSON text starts with a byte-order mark");
    // nlohmann's lexer takes a NUL byte for the end of the input and would accept the value before
    // it; in JSON text a raw NUL is never valid, inside a string or outside one.
    if (text.find('\0') != std::string_view::npos) return fail("JSON text contains a NUL byte");
    if (!nesting_within_limit(text)) return fail("JSON nesting too deep");
    Json value;
    TreeBuilder builder(value);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return fail("invalid JSON text");
    return value;
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::optional<std::int64_t> json_integer_in_range(const Json& value, std::int64_t min, std::int64_t max) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        const auto signed_number = static_cast<std::int64_t>(number);
        if (signed_number < min || signed_number > max) return std::nullopt;
        return signed_number;
    }
    const auto number = value.get<std::int64_t>();
    if (number < min || number > max) return std::nullopt;
    return number;
}

std::optional<std::uint64_t> json_unsigned(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_string_member(const Json& object, std::string_view key) {
    const Json* member = json_member(object, key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace vesk
