#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/open_folder.hpp"
#include "base/unique_fd.hpp"

namespace vesk {

// A file that an exchange took away from the entry of a folder. It lies under the temporary name
// of the replacement that took its place, and is the caller's from then on: nothing removes it
// unless the caller does, for it may hold what another writer put there and nobody else has.
struct DisplacedFile {
    std::string name;                       // its entry in the folder now
    std::optional<struct stat> status;      // as found at that entry, a link not followed; nullopt
                                            // when someone took it away before it was looked at
};

// The process that made `entry` as the temporary file of a replacement of the entry `name`
// ("<name>.tmp-<process>-<n>"); nullopt when `entry` is no such name.
std::optional<pid_t> temporary_file_writer(std::string_view name, std::string_view entry);

// The crash-safe replace of one file of a folder: the new text goes to a temporary file of this
// replacement's own beside it, is forced to disk, and only a commit or an exchange puts it at the
// entry and syncs the folder. Until then the old file is untouched, so a crash or a failure at
// any step leaves either the old file or the new one, never a partial file. A replacement that
// is not placed removes its temporary file when it goes. Two replacements of the same file at the
// same time, in one process or in two, never share a temporary file; once placed, a
// replacement's file is never taken back from the entry by the replacement itself. The new file
// is under a shared advisory lock (flock) from before its first byte for as long as the
// replacement lives, so whoever finds a temporary file that no one holds knows that its writer is
// gone or done with it.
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

    // The new file's status once written, wherever the file lies since. The file stays open
    // while the replacement lives, so its inode passes to no other file meanwhile and the status
    // keeps telling it apart from any file another writer puts at the entry.
    const struct stat& status() const { return status_; }

    // Renames the temporary file over the entry (a link there is replaced, not followed), then
    // syncs the folder. A failed sync of the folder is not reported: the rename has already
    // taken effect, only its durability against a power loss is weaker.
    Status commit();

    // Renames the temporary file to the entry only while there is none, then syncs the folder as
    // commit does. Returns false, the replacement still unplaced, when there is an entry.
    Result<bool> commit_if_absent();

    // Puts the temporary file at the entry and whatever lay there under the temporary name, in
    // one step, then syncs the folder as commit does. Nothing of the entry is lost: the caller
    // gets the displaced file to read, move or remove through the folder, and tells by its
    // status whether it is the file it built its text from. The replacement's file stays at the
    // entry. Returns nullopt, nothing changed and the replacement still unplaced, when there is
    // no entry. Another process may take the displaced file away from the temporary name at
    // once (one looking for leftovers); its status is then missing.
    Result<std::optional<DisplacedFile>> exchange();

private:
    AtomicFileReplacement(OpenFolder folder, std::string name, std::string temporary)
        : folder_(std::move(folder)), name_(std::move(name)), temporary_(std::move(temporary)) {}

    OpenFolder folder_;
    std::string name_;
    std::string temporary_;  // empty once placed or moved from
    UniqueFd file_;          // the new file, held open for its status to stay its own
    struct stat status_ {};
};

}  // namespace vesk
