#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_read.hpp"
#include "base/open_folder.hpp"
#include "session/session_memory.hpp"

namespace vesk {

// A file beside the memory file whose calls a writer has taken on to bring to the memory path: a
// file its placing displaced, or the leftover of a writer that is gone. Held open under a lock,
// so no other writer takes it for a leftover while this one answers for it; once the writer
// lets go of it (done, failed, gone) anyone may.
struct HeldMemoryFile {
    std::string name;
    RegularFile file;
};

// A leftover taken on, with the calls it holds.
struct MemoryLeftover {
    HeldMemoryFile held;
    SessionMemory memory;
};

// Takes on every temporary file of memory writers in `folder` that no writer holds: a writer
// killed or failed part-way leaves its text, or a file it displaced, there. Those that read as
// session memory are returned, each held exclusively; the caller merges their calls into its
// text and removes them once that is at the memory path. One that does not read is set aside like
// an unreadable memory file; an empty one is removed once the process that made it is gone (a
// live writer makes its file, then locks it). Files held by a live writer are left alone.
Result<std::vector<MemoryLeftover>> claim_memory_leftovers(const OpenFolder& folder);

// The file a placing displaced to the writer's temporary name `name`, held alongside whoever else
// answers for it. nullopt when it is gone or taken on by another writer as a leftover: its calls
// are that writer's to bring in then. Fails when the entry is no regular file.
Result<std::optional<HeldMemoryFile>> hold_displaced_memory(const OpenFolder& folder, const std::string& name);

// The calls of a held file, read from where it was opened, or why it does not read as session memory.
Result<SessionMemory> read_held_memory(const HeldMemoryFile& held);

// Removes the entry of a held file when it still names that file.
void remove_held_memory(const OpenFolder& folder, const HeldMemoryFile& held);

// Renames the entry `name` aside to "session-memory.json.unreadable-<ms>" (never over an earlier
// one) and says so with `reason`.
Status set_aside_unreadable_memory(const OpenFolder& folder, std::string_view name, const Error& reason);

}  // namespace vesk
