#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/open_folder.hpp"

namespace vesk {

// The crash-safe replace of one file of a folder: the new text goes to a temporary file of this
// replacement's own beside it, is forced to disk, and only commit() renames it over the file and
// syncs the folder. Until then the old file is untouched, so a crash or a failure at any step
// leaves either the old file or the new one, never a partial file. A replacement that is not
// committed removes its temporary file when it goes. Two replacements of the same file at the
// same time, in one process or in two, never share a temporary file; the later commit wins.
class AtomicFileReplacement {
public:
    // Writes `text` to a new temporary file beside the entry `name` of `folder` and flushes it to
    // disk. Nothing already in the folder is opened or written through. Errors carry the
    // operating system's text.
    static Result<AtomicFileReplacement> write(const OpenFolder& folder, std::string_view name, std::string_view text);

    AtomicFileReplacement(AtomicFileReplacement&& other) noexcept;
    AtomicFileReplacement& operator=(AtomicFileReplacement&&) = delete;
    AtomicFileReplacement(const AtomicFileReplacement&) = delete;
    AtomicFileReplacement& operator=(const AtomicFileReplacement&) = delete;
    ~AtomicFileReplacement();

    // Renames the temporary file over the entry (a link there is replaced, not followed), then
    // syncs the folder. A failed sync of the folder is not reported: the rename has already
    // taken effect, only its durability against a power loss is weaker.
    Status commit();

    // Puts the temporary file in place of the entry only while the entry is the file the caller
    // built its text from: `expected` tells that file by its status, and nullptr stands for no
    // entry at all. The entry and the temporary file trade places in one step, and when what came
    // out is not the expected file they trade back, so a file another writer put there meanwhile
    // is never renamed away for good. Returns false, the replacement still uncommitted, when the
    // entry was not the expected one; syncs the folder as commit does.
    Result<bool> commit_if(const std::function<bool(const struct stat*)>& expected);

private:
    AtomicFileReplacement(OpenFolder folder, std::string name, std::string temporary)
        : folder_(std::move(folder)), name_(std::move(name)), temporary_(std::move(temporary)) {}

    OpenFolder folder_;
    std::string name_;
    std::string temporary_;  // empty once committed or moved from
};

}  // namespace vesk
