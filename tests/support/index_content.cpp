/*
 * Renders an index database as text lines, files first and edges after, so that two indexes can be
 * compared as plain strings.
 */
#include "support/index_content.hpp"

#include "support/sqlite_text.hpp"

namespace vesk::testing {

std::string index_content(const std::filesystem::path& database) {
    const SqliteReader db(database);
    std::string text;
    // One line per file, ordered by path: path, hash, language, character count, then the file's
    // nodes joined by commas as name:kind:line:col.
    for (const auto& row : db.column("SELECT path || ' ' || hash || ' ' || language || ' ' || char_count || ' ' || "
                                     "(SELECT group_concat(name || ':' || kind || ':' || line || ':' || col, ',') "
                                     "FROM nodes WHERE file_id = files.id) FROM files ORDER BY path")) {
        text += row + "\n";
    }
    // Each end of an edge is named by file path and node name instead of ids. ORDER BY 1 sorts on
    // the whole line.
    for (const auto& row : db.column("SELECT fa.path || ':' || a.name || ' -> ' || fb.path || ':' || b.name || ' ' || "
                                     "e.kind FROM edges e JOIN nodes a ON a.id = e.from_id JOIN nodes b ON b.id = "
                                     "e.to_id JOIN files fa ON fa.id = a.file_id JOIN files fb ON fb.id = b.file_id "
                                     "ORDER BY 1")) {
        text += row + "\n";
    }
    return text;
}

}  // namespace vesk::testing
