#include "graph/schema_check.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "graph/row_readers.hpp"
#include "graph/schema_text.hpp"
#include "graph/statement.hpp"

namespace vesk {

namespace {

constexpr std::string_view kSchemaObjects = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid";
constexpr std::string_view kTableCount = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?";

// Names the statistics tables of ANALYZE can take; stat2 and stat3 come from older libraries.
constexpr std::array<std::string_view, 4> kStatisticsTables = {"sqlite_stat1", "sqlite_stat2", "sqlite_stat3",
                                                               "sqlite_stat4"};

// A refusal lists this many objects, and this many parts of each one defined otherwise; a
// database full of them is not listed whole.
constexpr std::size_t kListedObjects = 10;
// The bytes of one name or part shown; it comes from the file and may be of any length.
constexpr std::size_t kShownNameBytes = 64;

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

Result<std::vector<SchemaObject>> read_objects(sqlite3* db) {
    auto select = Statement::prepare(db, kSchemaObjects);
    if (!select) return fail(select.error());
    std::vector<SchemaObject> objects;
    while (true) {
        auto has_row = select->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return objects;
        // The bytes as stored: a name that is not valid text is still an object to name.
        const auto text = [&](int column) { return std::string(select->peek_text(column).value_or("")); };
        std::optional<std::string> definition;
        if (const auto sql = select->peek_text(3)) definition = normalise_definition(*sql);
        objects.push_back(SchemaObject{text(0), text(1), text(2), std::move(definition)});
    }
}

bool is_statistics_table(const SchemaObject& object) {
    return object.type == "table" && object.name == object.table &&
           std::ranges::find(kStatisticsTables, object.name) != kStatisticsTables.end();
}

bool same_object(const SchemaObject& one, const SchemaObject& other) {
    return one.type == other.type && one.name == other.name && one.table == other.table;
}

// A name from the file, fit for one log line: printable ASCII only, and not too long.
std::string shown(std::string_view text) {
    std::string result;
    for (const char byte : text.substr(0, kShownNameBytes)) {
        result += byte >= 0x20 && byte < 0x7f ? byte : '?';
    }
    if (text.size() > kShownNameBytes) result += "...";
    return result;
}

// The first items of a list joined by `separator`, and how many more there are.
std::string listed(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < kListedObjects; ++i) {
        if (i > 0) text += separator;
        text += items[i];
    }
    if (items.size() > kListedObjects) text += fmt::format(" and {} more", items.size() - kListedObjects);
    return text;
}

std::string describe(const std::vector<SchemaObject>& objects) {
    std::vector<std::string> names;
    for (const auto& object : objects) names.push_back(shown(object.type) + " " + shown(object.name));
    return listed(names, ", ");
}

std::vector<std::string> parts_of(const SchemaObject& object) {
    return definition_parts(object.definition.value_or(""));
}

// What `found` has that `expected` lacks and the reverse, each part named once.
std::vector<std::string> differences(const std::vector<std::string>& found, const std::vector<std::string>& expected) {
    std::vector<std::string> named;
    for (const auto& part : found) {
        if (std::ranges::find(expected, part) == expected.end()) named.push_back("has \"" + shown(part) + "\"");
    }
    for (const auto& part : expected) {
        if (std::ranges::find(found, part) == found.end()) named.push_back("lacks \"" + shown(part) + "\"");
    }
    return named;
}

// The object as the accepted definition that comes closest to it says it differs. REQUIRES: one
// of `accepted` has the object's type, name and table.
std::string describe_difference(const SchemaObject& object, const std::vector<SchemaObject>& accepted) {
    const std::vector<std::string> found = parts_of(object);
    std::optional<std::vector<std::string>> closest;
    for (const auto& candidate : accepted) {
        if (!same_object(candidate, object)) continue;
        auto named = differences(found, parts_of(candidate));
        if (!closest || named.size() < closest->size()) closest = std::move(named);
    }
    std::string text = shown(object.type) + " " + shown(object.name) + ": ";
    if (closest->empty()) return text + "its parts in another order";
    return text + listed(*closest, ", ");
}

}  // namespace

Result<std::vector<SchemaObject>> objects_created_by(const std::function<Status(sqlite3*)>& create) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    const std::unique_ptr<sqlite3, ConnectionCloser> db(raw);
    if (rc != SQLITE_OK) return fail(sqlite_error(raw, rc));
    if (auto created = create(raw); !created) return fail(created.error());
    return read_objects(raw);
}

Status refuse_unknown_objects(sqlite3* db, const std::vector<SchemaObject>& accepted) {
    auto objects = read_objects(db);
    if (!objects) return fail(objects.error());
    std::erase_if(*objects, [&](const SchemaObject& object) {
        return std::ranges::find(accepted, object) != accepted.end() || is_statistics_table(object);
    });
    std::vector<SchemaObject> foreign;
    std::vector<std::string> redefined;
    for (const auto& object : *objects) {
        if (std::ranges::any_of(accepted, [&](const SchemaObject& known) { return same_object(known, object); })) {
            redefined.push_back(describe_difference(object, accepted));
        } else {
            foreign.push_back(object);
        }
    }
    if (!foreign.empty()) {
        return fail("Index database holds objects this daemon does not create: {}", describe(foreign));
    }
    if (!redefined.empty()) {
        return fail("Index database defines objects otherwise than this daemon does: {}", listed(redefined, "; "));
    }
    return {};
}

Result<bool> has_table(sqlite3* db, std::string_view name) {
    auto statement = Statement::prepare(db, kTableCount);
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind(1, name); !bound) return fail(bound.error());
    return read_single_truth(*statement);
}

}  // namespace vesk
