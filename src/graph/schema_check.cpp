#include "graph/schema_check.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "graph/statement.hpp"

namespace vesk {

namespace {

constexpr std::string_view kSchemaObjects = "SELECT type, name, tbl_name FROM sqlite_schema ORDER BY rowid";

// Names the statistics tables of ANALYZE can take; stat2 and stat3 come from older libraries.
constexpr std::array<std::string_view, 4> kStatisticsTables = {"sqlite_stat1", "sqlite_stat2", "sqlite_stat3",
                                                               "sqlite_stat4"};

// A refusal lists this many objects; a database full of them is not listed whole.
constexpr std::size_t kListedObjects = 10;
// The bytes of one name shown; the name comes from the file and may be of any length.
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
        objects.push_back(SchemaObject{text(0), text(1), text(2)});
    }
}

bool is_statistics_table(const SchemaObject& object) {
    return object.type == "table" && object.name == object.table &&
           std::ranges::find(kStatisticsTables, object.name) != kStatisticsTables.end();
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

std::string describe(const std::vector<SchemaObject>& objects) {
    std::string text;
    for (std::size_t i = 0; i < objects.size() && i < kListedObjects; ++i) {
        if (i > 0) text += ", ";
        text += shown(objects[i].type) + " " + shown(objects[i].name);
    }
    if (objects.size() > kListedObjects) text += fmt::format(" and {} more", objects.size() - kListedObjects);
    return text;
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
    if (objects->empty()) return {};
    return fail("Index database holds objects this daemon does not create: {}", describe(*objects));
}

}  // namespace vesk
