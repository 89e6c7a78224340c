#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/file_read.hpp"
#include "base/open_folder.hpp"
#include "session/memory_leftovers.hpp"
#include "session/session_memory.hpp"

namespace vesk {

// Which file a path named when it was looked at.
struct FileIdentity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// One call on its way into the memory file of an open `.vesk` folder, a step at a time. Writers
// that went without the lock may take their steps in any interleaving, in one process or in
// several, and each keeps every call any of them got in: a writer's text goes in by an exchange
// with whatever lies at the memory path and is never taken back. When what came out is not the
// file the text was made from, another writer's file had taken its place; the writer merges the
// calls of the displaced file into its own (merge_session_memory) and exchanges the merge in,
// now expecting its own file to come out, until it does. A displaced file is removed only once
// a merge holding its calls is at the path, and one that does not read as session memory is set
// aside like an unreadable memory file. A memory file removed meanwhile (nothing at the path)
// starts the writer again from a fresh load; the calls of files it had displaced from that
// memory go with it.
//
// A writer holds a lock on each file it answers for (its own texts, the files it displaced) and
// lets go of them whatever ends it: a writer that fails, gives up or is killed leaves them where
// they lie, and the load of any later writer takes them on (claim_memory_leftovers), merges their
// calls into its text and removes them once that is at the memory path. A displaced file that
// another writer took on so meanwhile is that writer's to bring in. Every text written is kept
// within kSessionMemoryMaxBytes (format_session_memory_within), so the memory always reads back.
class MemoryFileWriter {
public:
    // REQUIRES: `folder` outlives the writer.
    MemoryFileWriter(const OpenFolder& folder, std::string session_id, SessionCall call);

    // Takes the next step: reads the memory file and writes the new text beside it, puts the
    // text written at the memory path, or reads a file that the placing displaced and writes the
    // merge beside it. Returns true once the call is in the memory file for good. Fails when
    // other writers changed the file under too many of this writer's placings, or on any failure
    // to read or write, leaving a displaced file not yet merged where it lies for a later writer
    // to take on; fails, writing nothing, for a call too large to be read back.
    // REQUIRES: no earlier step returned true or failed.
    Result<bool> step();

private:
    enum class Next { load, place, merge };

    Result<bool> load();
    Result<bool> place();
    Result<bool> place_over_unreadable();
    Result<bool> place_if_absent();
    Result<bool> merge();
    Result<bool> set_aside_displaced(const std::string& name, const Error& reason);
    void remove_merged();
    bool start_again();

    const OpenFolder& folder_;
    std::string session_id_;
    SessionCall call_;
    Next next_ = Next::load;
    int placings_ = 0;
    std::optional<RegularFile> loaded_;   // the file the first text was made from, held open
    std::optional<Error> unreadable_;     // why that file did not read, when it did not
    FileIdentity expected_;               // what the next placing should take out of the path
    std::optional<AtomicFileReplacement> written_;  // the text to place next
    std::string written_text_;
    std::optional<AtomicFileReplacement> placed_;   // this writer's file last put at the path
    std::string placed_text_;
    std::optional<DisplacedFile> displaced_;  // taken out by the last placing, not yet merged
    std::vector<HeldMemoryFile> merged_;      // the files whose calls written_ holds
};

}  // namespace vesk
