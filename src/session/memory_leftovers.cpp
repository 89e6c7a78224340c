#include "session/memory_leftovers.hpp"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/logger.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

bool try_lock(const RegularFile& file, int operation) {
    int locked;
    do {
        locked = ::flock(file.descriptor(), operation | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

// Whether the entry still names the file held: a writer's temporary name changes its file once,
// when its placing brings the displaced file there.
bool still_at_entry(const OpenFolder& folder, const HeldMemoryFile& held) {
    struct stat at_entry {};
    struct stat opened {};
    if (::fstatat(folder.descriptor(), held.name.c_str(), &at_entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (::fstat(held.file.descriptor(), &opened) != 0) return false;
    return at_entry.st_dev == opened.st_dev && at_entry.st_ino == opened.st_ino;
}

// Signal 0 only asks; a process of another user still counts as there.
bool process_is_gone(pid_t process) { return ::kill(process, 0) != 0 && errno == ESRCH; }

std::optional<MemoryLeftover> claim_leftover(const OpenFolder& folder, const std::string& name, pid_t writer) {
    auto file = folder.open_regular_if_present(name);
    // Gone meanwhile, or not a regular file: nothing a writer left.
    if (!file || !*file) return std::nullopt;
    HeldMemoryFile held{name, std::move(**file)};
    if (!try_lock(held.file, LOCK_EX) || !still_at_entry(folder, held)) return std::nullopt;
    auto text = held.file.read_rest(kSessionMemoryMaxBytes);
    if (text && text->empty()) {
        if (process_is_gone(writer)) remove_held_memory(folder, held);
        return std::nullopt;
    }
    auto memory = text ? read_session_memory(*text) : Result<SessionMemory>(fail(text.error()));
    if (!memory) {
        // Left where it is when it cannot be moved; the next writer tries again.
        (void)set_aside_unreadable_memory(folder, name, memory.error());
        return std::nullopt;
    }
    return MemoryLeftover{std::move(held), std::move(*memory)};
}

}  // namespace

Result<std::vector<MemoryLeftover>> claim_memory_leftovers(const OpenFolder& folder) {
    auto names = folder.list();
    if (!names) return fail(names.error());
    std::vector<MemoryLeftover> leftovers;
    for (const std::string& name : *names) {
        const auto writer = temporary_file_writer(kSessionMemoryName, name);
        if (!writer) continue;
        if (auto leftover = claim_leftover(folder, name, *writer)) leftovers.push_back(std::move(*leftover));
    }
    return leftovers;
}

Result<std::optional<HeldMemoryFile>> hold_displaced_memory(const OpenFolder& folder, const std::string& name) {
    auto file = folder.open_regular_if_present(name);
    if (!file) return fail(file.error());
    if (!*file) return std::nullopt;
    HeldMemoryFile held{name, std::move(**file)};
    // Only a writer that took the file on as a leftover holds it exclusively.
    if (!try_lock(held.file, LOCK_SH)) return std::nullopt;
    return std::optional<HeldMemoryFile>(std::move(held));
}

Result<SessionMemory> read_held_memory(const HeldMemoryFile& held) {
    auto text = held.file.read_rest(kSessionMemoryMaxBytes);
    if (!text) return fail(text.error());
    return read_session_memory(*text);
}

void remove_held_memory(const OpenFolder& folder, const HeldMemoryFile& held) {
    if (still_at_entry(folder, held)) folder.remove_file(held.name);
}

Status set_aside_unreadable_memory(const OpenFolder& folder, std::string_view name, const Error& reason) {
    const std::string aside = fmt::format("{}.unreadable-{}", kSessionMemoryName, current_epoch_ms());
    if (auto moved = folder.rename(name, aside, true); !moved) return moved;
    log::warn(log::kTargetMcp, "Unreadable session memory file moved aside to {}: {}", folder.path_of(aside),
              reason.message());
    return {};
}

}  // namespace vesk
