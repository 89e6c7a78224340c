#include "session/memory_file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "session/memory_insertion.hpp"
#include "session/memory_leftovers.hpp"
#include "session/memory_merge.hpp"
#include "session/memory_size_cap.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

// Each placing that finds another writer's file costs one; only writers that all go without the
// lock can keep that up.
constexpr int kReplaceAttempts = 16;

FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{true, info.st_dev, info.st_ino, info.st_size,
                        std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Result<FileIdentity> current_identity(const OpenFolder& folder) {
    struct stat info {};
    if (::fstatat(folder.descriptor(), kSessionMemoryName.data(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return FileIdentity{};
        return fail(os_error_text(errno));
    }
    return identity_of(info);
}

// The memory file as one writer found it: its text (none when missing or past the cap) and
// which file it was (none present when missing).
struct LoadedMemory {
    std::optional<RegularFile> file;
    std::optional<std::string> text;
    FileIdentity identity;
};

Result<LoadedMemory> load_memory_file(const OpenFolder& folder) {
    auto file = folder.open_regular_if_present(kSessionMemoryName);
    if (!file) return fail(file.error());
    LoadedMemory loaded;
    if (!*file) return loaded;
    struct stat info {};
    if (::fstat((*file)->descriptor(), &info) != 0) return fail(os_error_text(errno));
    loaded.identity = identity_of(info);
    auto text = (*file)->read_rest(kSessionMemoryMaxBytes);
    loaded.file = std::move(*file);
    // A file past the cap is kept like any other that does not read; the memory starts afresh.
    if (text) loaded.text = std::move(*text);
    if (!text && text.error().message() != file_larger_than(kSessionMemoryMaxBytes).message()) {
        return fail(text.error());
    }
    return loaded;
}

void add_call(SessionMemory& memory, std::string_view session_id, SessionCall call) {
    for (Session& session : memory.sessions) {
        if (session.id == session_id) {
            session.calls.push_back(std::move(call));
            return;
        }
    }
    Session session;
    session.id = std::string(session_id);
    session.timestamp = call.timestamp;
    session.calls.push_back(std::move(call));
    memory.sessions.push_back(std::move(session));
}

struct NewMemoryText {
    std::string text;
    std::optional<Error> unreadable;  // why the text found did not read, when it did not
};

Result<NewMemoryText> add_call_to_text(const LoadedMemory& loaded, std::string_view session_id,
                                       const SessionCall& call, const std::vector<MemoryLeftover>& leftovers) {
    // The file grows with every call; the text the daemon wrote itself takes the call in place.
    if (loaded.text && leftovers.empty()) {
        if (auto inserted = insert_call_text(*loaded.text, session_id, call);
            inserted && inserted->size() <= kSessionMemoryMaxBytes) {
            return NewMemoryText{*inserted, {}};
        }
    }
    if (auto fits = check_call_fits(session_id, call, kSessionMemoryMaxBytes); !fits) return fail(fits.error());
    SessionMemory memory;
    std::optional<Error> unreadable;
    if (loaded.identity.present) {
        auto read = loaded.text ? read_session_memory(*loaded.text)
                                : Result<SessionMemory>(fail(file_larger_than(kSessionMemoryMaxBytes)));
        if (read) {
            memory = std::move(*read);
        } else {
            unreadable = read.error();
        }
    }
    add_call(memory, session_id, call);
    for (const MemoryLeftover& leftover : leftovers) memory = merge_session_memory(std::move(memory), leftover.memory);
    auto formatted = format_session_memory_within(memory, kSessionMemoryMaxBytes);
    if (!formatted) return fail(formatted.error());
    return NewMemoryText{std::move(*formatted), std::move(unreadable)};
}

}  // namespace

MemoryFileWriter::MemoryFileWriter(const OpenFolder& folder, std::string session_id, SessionCall call)
    : folder_(folder), session_id_(std::move(session_id)), call_(std::move(call)) {}

Result<bool> MemoryFileWriter::step() {
    if (next_ == Next::load) return load();
    if (next_ == Next::merge) return merge();
    return place();
}

Result<bool> MemoryFileWriter::load() {
    auto loaded = load_memory_file(folder_);
    if (!loaded) return fail(loaded.error());
    auto leftovers = claim_memory_leftovers(folder_);
    if (!leftovers) return fail(leftovers.error());
    auto update = add_call_to_text(*loaded, session_id_, call_, *leftovers);
    if (!update) return fail(update.error());
    for (MemoryLeftover& leftover : *leftovers) merged_.push_back(std::move(leftover.held));
    auto written = AtomicFileReplacement::write(folder_, kSessionMemoryName, update->text);
    if (!written) return fail(written.error());
    // The file read stays open until the placing, so its inode cannot pass to another file.
    loaded_ = std::move(loaded->file);
    expected_ = loaded->identity;
    unreadable_ = std::move(update->unreadable);
    written_.emplace(std::move(*written));
    written_text_ = std::move(update->text);
    next_ = Next::place;
    return false;
}

Result<bool> MemoryFileWriter::place() {
    if (++placings_ > kReplaceAttempts) {
        return fail("Session memory changed {} times while the call was recorded", kReplaceAttempts);
    }
    if (unreadable_) return place_over_unreadable();
    if (!expected_.present) return place_if_absent();
    auto displaced = written_->exchange();
    if (!displaced) return fail(displaced.error());
    // The files merged into the text just placed are done with: their calls are at the path now,
    // or the memory they were taken from has been removed meanwhile.
    remove_merged();
    if (!*displaced) return start_again();
    placed_.emplace(std::move(*written_));
    written_.reset();
    placed_text_ = std::move(written_text_);
    // Taken on at once by a writer looking for leftovers, which brings its calls in.
    if (!(*displaced)->status) return true;
    if (identity_of(*(*displaced)->status) == expected_) {
        folder_.remove_file((*displaced)->name);
        return true;
    }
    expected_ = identity_of(placed_->status());
    displaced_ = std::move(**displaced);
    next_ = Next::merge;
    return false;
}

Result<bool> MemoryFileWriter::place_over_unreadable() {
    auto identity = current_identity(folder_);
    if (!identity) return fail(identity.error());
    if (*identity != expected_) return start_again();
    if (auto moved = set_aside_unreadable_memory(folder_, kSessionMemoryName, *unreadable_); !moved) {
        return fail(moved.error());
    }
    unreadable_.reset();
    expected_ = FileIdentity{};
    return place_if_absent();
}

Result<bool> MemoryFileWriter::place_if_absent() {
    auto committed = written_->commit_if_absent();
    if (!committed) return fail(committed.error());
    if (!*committed) return start_again();
    remove_merged();
    return true;
}

Result<bool> MemoryFileWriter::merge() {
    DisplacedFile displaced = std::move(*displaced_);
    displaced_.reset();
    auto held = hold_displaced_memory(folder_, displaced.name);
    if (!held) return set_aside_displaced(displaced.name, held.error());
    // Another writer took it on as a leftover and brings its calls in; this writer's file stays.
    if (!*held) return true;
    auto theirs = read_held_memory(**held);
    if (!theirs) return set_aside_displaced(displaced.name, theirs.error());
    auto ours = read_session_memory(placed_text_);
    if (!ours) return fail(ours.error());
    auto text = format_session_memory_within(merge_session_memory(std::move(*ours), *theirs), kSessionMemoryMaxBytes);
    if (!text) return fail(text.error());
    auto written = AtomicFileReplacement::write(folder_, kSessionMemoryName, *text);
    if (!written) return fail(written.error());
    written_.emplace(std::move(*written));
    written_text_ = std::move(*text);
    merged_.push_back(std::move(**held));
    next_ = Next::place;
    return false;
}

// Nothing in it to merge: this writer's file stays, and the other is kept for a look.
Result<bool> MemoryFileWriter::set_aside_displaced(const std::string& name, const Error& reason) {
    if (auto moved = set_aside_unreadable_memory(folder_, name, reason); !moved) return fail(moved.error());
    return true;
}

void MemoryFileWriter::remove_merged() {
    for (const HeldMemoryFile& held : merged_) remove_held_memory(folder_, held);
    merged_.clear();
}

bool MemoryFileWriter::start_again() {
    loaded_.reset();
    unreadable_.reset();
    written_.reset();
    placed_.reset();
    // Leftovers taken on are let go unmerged; the fresh load takes them on again.
    merged_.clear();
    next_ = Next::load;
    return false;
}

}  // namespace vesk
