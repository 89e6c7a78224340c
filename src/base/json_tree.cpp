/*
 * Parses JSON text into a JsonTree through nlohmann's SAX events. parse_json_tree feeds each event
 * to TreeBuilder, which places every value into the innermost open array or object through a stack
 * of pointers. It keeps the reason for the first refusal. Only unsigned integers keep their
 * number; signed integers and floats become OtherNumber.
 */
#include "base/json_tree.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace vesk {

namespace {

// Builds a JsonTree from nlohmann's parse events. A pointer to each open array or object stays
// valid while it is open: its parent only grows after it has been closed.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    JsonTree& root() { return root_; }
    const std::string& failure() const { return failure_; }

    bool null() { return add_scalar(JsonTree{}); }
    bool boolean(bool value) {
        JsonTree tree;
        tree.kind = JsonTree::Kind::Boolean;
        tree.boolean = value;
        return add_scalar(std::move(tree));
    }
    bool number_integer(number_integer_t) { return add_other_number(); }
    bool number_unsigned(number_unsigned_t value) {
        JsonTree tree;
        tree.kind = JsonTree::Kind::Unsigned;
        tree.unsigned_value = value;
        return add_scalar(std::move(tree));
    }
    bool number_float(number_float_t, const string_t&) { return add_other_number(); }
    bool string(string_t& value) {
        JsonTree tree;
        tree.kind = JsonTree::Kind::String;
        tree.text = std::move(value);
        return add_scalar(std::move(tree));
    }
    bool binary(binary_t&) { return refuse("binary values are not JSON text"); }
    bool start_object(std::size_t) { return open(JsonTree::Kind::Object); }
    bool key(string_t& value) {
        pending_key_ = std::move(value);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonTree::Kind::Array); }
    bool end_array() { return close(); }
    // nlohmann's message for a syntax error becomes the failure text that parse_json_tree appends
    // to "invalid JSON text: ".
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return refuse(error.what());
    }

private:
    bool refuse(std::string reason) {
        failure_ = std::move(reason);
        return false;
    }

    bool add_other_number() {
        JsonTree tree;
        tree.kind = JsonTree::Kind::OtherNumber;
        return add_scalar(std::move(tree));
    }

    JsonTree* place(JsonTree value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        JsonTree& container = *open_.back();
        if (container.kind == JsonTree::Kind::Array) {
            container.items.push_back(std::move(value));
            return &container.items.back();
        }
        // Members are appended in text order, so a repeated key yields two members rather than
        // one. The name comes from the key event that came just before this value.
        container.members.push_back(JsonTreeMember{std::move(pending_key_), std::move(value)});
        return &container.members.back().value;
    }

    bool add_scalar(JsonTree value) {
        place(std::move(value));
        return true;
    }

    bool open(JsonTree::Kind kind) {
        // open_ holds the containers open so far, so the new one is at depth open_.size() + 1. The
        // outermost opens at depth 1 (0 + 1 < 128), and the 128th nested level is refused,
        // matching parse_json's limit.
        if (open_.size() + 1 >= static_cast<std::size_t>(kMaxJsonDepth)) return refuse("JSON nesting too deep");
        JsonTree tree;
        tree.kind = kind;
        open_.push_back(place(std::move(tree)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    JsonTree root_;
    std::vector<JsonTree*> open_;
    std::string pending_key_;
    std::string failure_;
};

}  // namespace

Result<JsonTree> parse_json_tree(std::string_view text) {
    // nlohmann skips a byte-order mark on its own; JSON text must not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("JSON text starts with a byte-order mark");
    TreeBuilder builder;
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    if (!parsed) return fail("invalid JSON text: {}", builder.failure());
    // The builder is discarded here, so the tree is moved out rather than copied.
    return std::move(builder.root());
}

}  // namespace vesk
