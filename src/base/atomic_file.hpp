#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesk {

// The crash-safe replace of one file: the new text goes to "<path>.tmp", is forced to disk, and
// only commit() renames it over `path` and syncs the folder. Until then the old file is untouched,
// so a crash or a failure at any step leaves either the old file or the new one, never a partial
// file. A replacement that is not committed removes its temporary file when it goes.
// Callers that may replace the same path at the same time must serialize (a lock file, say): they
// share the temporary name.
class AtomicFileReplacement {
public:
    // Writes `text` to the temporary file beside `path` and flushes it to disk. A link planted at
    // the temporary name is refused, not written through. Errors carry the operating system's text.
    static Result<AtomicFileReplacement> write(const std::string& path, std::string_view text);

    AtomicFileReplacement(AtomicFileReplacement&& other) noexcept;
    AtomicFileReplacement& operator=(AtomicFileReplacement&&) = delete;
    AtomicFileReplacement(const AtomicFileReplacement&) = delete;
    AtomicFileReplacement& operator=(const AtomicFileReplacement&) = delete;
    ~AtomicFileReplacement();

    // Renames the temporary file over `path` (a link at `path` itself is replaced, not followed),
    // then syncs the folder. A failed sync of the folder is not reported: the rename has already
    // taken effect, only its durability against a power loss is weaker.
    Status commit();

private:
    AtomicFileReplacement(std::string path, std::string temporary)
        : path_(std::move(path)), temporary_(std::move(temporary)) {}

    std::string path_;
    std::string temporary_;  // empty once committed or moved from
};

}  // namespace vesk
