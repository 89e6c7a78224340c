#include "session/session_memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/file_read.hpp"
#include "base/folder_lock.hpp"
#include "base/fs.hpp"
#include "base/json_tree.hpp"
#include "base/logger.hpp"
#include "session/memory_insertion.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

using Kind = JsonTree::Kind;

// Each attempt starts again from a file another writer replaced meanwhile; only writers that
// all go without the lock can keep that up.
constexpr int kReplaceAttempts = 16;

// ---- Reading: a checked walk over the parsed tree -------------------------------------------

Result<std::string> read_text(const JsonTree& value, std::string_view field) {
    if (value.kind != Kind::String) return fail("invalid type for `{}`: expected a string", field);
    return value.text;
}

Result<std::uint64_t> read_unsigned(const JsonTree& value, std::string_view field) {
    if (value.kind != Kind::Unsigned) return fail("invalid type for `{}`: expected an unsigned integer", field);
    return value.unsigned_value;
}

Result<bool> read_boolean(const JsonTree& value, std::string_view field) {
    if (value.kind != Kind::Boolean) return fail("invalid type for `{}`: expected a boolean", field);
    return value.boolean;
}

Result<std::optional<std::string>> read_optional_text(const JsonTree& value, std::string_view field) {
    if (value.kind == Kind::Null) return std::optional<std::string>();
    auto text = read_text(value, field);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<std::vector<std::string>> read_text_list(const JsonTree& value, std::string_view field) {
    if (value.kind != Kind::Array) return fail("invalid type for `{}`: expected an array", field);
    std::vector<std::string> texts;
    texts.reserve(value.items.size());
    for (const JsonTree& item : value.items) {
        auto text = read_text(item, field);
        if (!text) return fail(text.error());
        texts.push_back(std::move(*text));
    }
    return texts;
}

template <typename Record, typename ReadOne>
Result<std::vector<Record>> read_record_list(const JsonTree& value, std::string_view field, ReadOne read_one) {
    if (value.kind != Kind::Array) return fail("invalid type for `{}`: expected an array", field);
    std::vector<Record> records;
    records.reserve(value.items.size());
    for (const JsonTree& item : value.items) {
        auto record = read_one(item);
        if (!record) return fail(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

// Stores a field's value once; a second occurrence of the same field is an error.
template <typename T>
Status take_field(std::optional<T>& slot, Result<T> value, std::string_view field) {
    if (slot) return fail("duplicate field `{}`", field);
    if (!value) return fail(value.error());
    slot = std::move(*value);
    return {};
}

template <typename T>
Result<T> required(std::optional<T>& slot, std::string_view field) {
    if (!slot) return fail("missing field `{}`", field);
    return std::move(*slot);
}

Status expect_length(const JsonTree& value, std::size_t length, std::string_view record) {
    if (value.items.size() != length) {
        return fail("invalid length {} for {}: expected {} elements", value.items.size(), record, length);
    }
    return {};
}

Result<SessionCall> read_call_from_array(const JsonTree& value) {
    if (auto length = expect_length(value, 7, "SessionCall"); !length) return fail(length.error());
    auto query = read_text(value.items[0], "query");
    if (!query) return fail(query.error());
    auto outcome = read_optional_text(value.items[1], "outcome");
    if (!outcome) return fail(outcome.error());
    auto symbols = read_text_list(value.items[2], "symbols");
    if (!symbols) return fail(symbols.error());
    auto files = read_text_list(value.items[3], "files");
    if (!files) return fail(files.error());
    auto tokens = read_unsigned(value.items[4], "tokens");
    if (!tokens) return fail(tokens.error());
    auto stale = read_boolean(value.items[5], "stale");
    if (!stale) return fail(stale.error());
    auto timestamp = read_unsigned(value.items[6], "timestamp");
    if (!timestamp) return fail(timestamp.error());
    return SessionCall{std::move(*query), std::move(*outcome), std::move(*symbols), std::move(*files),
                       *tokens,           *stale,              *timestamp};
}

Result<SessionCall> read_call_from_object(const JsonTree& value) {
    std::optional<std::string> query;
    std::optional<std::optional<std::string>> outcome;
    std::optional<std::vector<std::string>> symbols;
    std::optional<std::vector<std::string>> files;
    std::optional<std::uint64_t> tokens;
    std::optional<bool> stale;
    std::optional<std::uint64_t> timestamp;
    for (const JsonTreeMember& member : value.members) {
        const std::string& key = member.key;
        Status taken;
        if (key == "query" || key == "request") {
            taken = take_field(query, read_text(member.value, "query"), "query");
        } else if (key == "outcome") {
            taken = take_field(outcome, read_optional_text(member.value, key), key);
        } else if (key == "symbols") {
            taken = take_field(symbols, read_text_list(member.value, key), key);
        } else if (key == "files") {
            taken = take_field(files, read_text_list(member.value, key), key);
        } else if (key == "tokens") {
            taken = take_field(tokens, read_unsigned(member.value, key), key);
        } else if (key == "stale") {
            taken = take_field(stale, read_boolean(member.value, key), key);
        } else if (key == "timestamp") {
            taken = take_field(timestamp, read_unsigned(member.value, key), key);
        }
        if (!taken) return fail(taken.error());
    }
    auto stored_query = required(query, "query");
    if (!stored_query) return fail(stored_query.error());
    auto stored_timestamp = required(timestamp, "timestamp");
    if (!stored_timestamp) return fail(stored_timestamp.error());
    SessionCall call;
    call.query = std::move(*stored_query);
    call.outcome = outcome.value_or(std::nullopt);
    call.symbols = std::move(symbols).value_or(std::vector<std::string>{});
    call.files = std::move(files).value_or(std::vector<std::string>{});
    call.tokens = tokens.value_or(0);
    call.stale = stale.value_or(false);
    call.timestamp = *stored_timestamp;
    return call;
}

Result<SessionCall> read_call(const JsonTree& value) {
    if (value.kind == Kind::Array) return read_call_from_array(value);
    if (value.kind == Kind::Object) return read_call_from_object(value);
    return fail("invalid type for SessionCall: expected an object or an array");
}

Result<Session> read_session_from_array(const JsonTree& value) {
    if (auto length = expect_length(value, 3, "Session"); !length) return fail(length.error());
    auto id = read_text(value.items[0], "id");
    if (!id) return fail(id.error());
    auto timestamp = read_unsigned(value.items[1], "timestamp");
    if (!timestamp) return fail(timestamp.error());
    auto calls = read_record_list<SessionCall>(value.items[2], "calls", read_call);
    if (!calls) return fail(calls.error());
    return Session{std::move(*id), *timestamp, std::move(*calls)};
}

Result<Session> read_session_from_object(const JsonTree& value) {
    std::optional<std::string> id;
    std::optional<std::uint64_t> timestamp;
    std::optional<std::vector<SessionCall>> calls;
    for (const JsonTreeMember& member : value.members) {
        Status taken;
        if (member.key == "id") {
            taken = take_field(id, read_text(member.value, "id"), "id");
        } else if (member.key == "timestamp") {
            taken = take_field(timestamp, read_unsigned(member.value, "timestamp"), "timestamp");
        } else if (member.key == "calls") {
            taken = take_field(calls, read_record_list<SessionCall>(member.value, "calls", read_call), "calls");
        }
        if (!taken) return fail(taken.error());
    }
    auto stored_id = required(id, "id");
    if (!stored_id) return fail(stored_id.error());
    auto stored_timestamp = required(timestamp, "timestamp");
    if (!stored_timestamp) return fail(stored_timestamp.error());
    auto stored_calls = required(calls, "calls");
    if (!stored_calls) return fail(stored_calls.error());
    return Session{std::move(*stored_id), *stored_timestamp, std::move(*stored_calls)};
}

Result<Session> read_session(const JsonTree& value) {
    if (value.kind == Kind::Array) return read_session_from_array(value);
    if (value.kind == Kind::Object) return read_session_from_object(value);
    return fail("invalid type for Session: expected an object or an array");
}

Result<SessionMemory> read_memory(const JsonTree& value) {
    std::optional<std::vector<Session>> sessions;
    if (value.kind == Kind::Array) {
        if (auto length = expect_length(value, 1, "SessionMemory"); !length) return fail(length.error());
        auto list = read_record_list<Session>(value.items[0], "sessions", read_session);
        if (auto taken = take_field(sessions, std::move(list), "sessions"); !taken) return fail(taken.error());
    } else if (value.kind == Kind::Object) {
        for (const JsonTreeMember& member : value.members) {
            if (member.key != "sessions") continue;
            auto list = read_record_list<Session>(member.value, "sessions", read_session);
            if (auto taken = take_field(sessions, std::move(list), "sessions"); !taken) return fail(taken.error());
        }
    } else {
        return fail("invalid type for SessionMemory: expected an object or an array");
    }
    auto stored = required(sessions, "sessions");
    if (!stored) return fail(stored.error());
    return SessionMemory{std::move(*stored)};
}

// ---- Writing ---------------------------------------------------------------------------------

nlohmann::ordered_json session_json(const Session& session) {
    nlohmann::ordered_json calls = nlohmann::ordered_json::array();
    for (const SessionCall& call : session.calls) calls.push_back(session_call_json(call));
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["id"] = session.id;
    record["timestamp"] = session.timestamp;
    record["calls"] = std::move(calls);
    return record;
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

// Which file a path named when it was looked at. The file read stays open while its successor
// is prepared, so its inode cannot pass to another file meanwhile.
struct FileIdentity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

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

// The memory file as one recorder found it: its text (none when missing or past the cap) and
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

struct NewMemoryText {
    std::string text;
    std::optional<Error> unreadable;  // why the text found did not read, when it did not
};

Result<NewMemoryText> add_call_to_text(const LoadedMemory& loaded, std::string_view session_id,
                                       const SessionCall& call) {
    // The file grows with every call; the text the daemon wrote itself takes the call in place.
    if (loaded.text) {
        if (auto inserted = insert_call_text(*loaded.text, session_id, call)) return NewMemoryText{*inserted, {}};
    }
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
    auto formatted = format_session_memory(memory);
    if (!formatted) return fail(formatted.error());
    return NewMemoryText{std::move(*formatted), std::move(unreadable)};
}

// An unreadable memory file is kept under a name of its own; no-replace never lets it overwrite
// an earlier one.
Status set_aside_unreadable(const OpenFolder& folder, const Error& reason) {
    const std::string aside = fmt::format("{}.unreadable-{}", kSessionMemoryName, current_epoch_ms());
    if (auto moved = folder.rename(kSessionMemoryName, aside, true); !moved) return moved;
    log::warn(log::kTargetMcp, "Unreadable session memory file moved aside to {}: {}", folder.path_of(aside),
              reason.message());
    return {};
}

enum class Replaced { yes, file_changed };

// Puts the new text in place of the memory file so that a crash or a failure at any step leaves
// either the old file or the new one, never a partial file, but only while the file is still
// the one the text was made from: a writer that went ahead without the lock may have replaced
// it meanwhile, and its calls would be lost.
Result<Replaced> replace_memory_file(const OpenFolder& folder, const LoadedMemory& loaded,
                                     const NewMemoryText& update) {
    auto replacement = AtomicFileReplacement::write(folder, kSessionMemoryName, update.text);
    if (!replacement) return fail(replacement.error());
    FileIdentity expected = loaded.identity;
    if (update.unreadable) {
        auto identity = current_identity(folder);
        if (!identity) return fail(identity.error());
        if (*identity != loaded.identity) return Replaced::file_changed;
        if (auto moved = set_aside_unreadable(folder, *update.unreadable); !moved) return fail(moved.error());
        expected = FileIdentity{};
    }
    // The check and the replace are one step: a file put there since the load comes back out.
    auto committed = replacement->commit_if([&](const struct stat* info) {
        return info == nullptr ? !expected.present : expected.present && identity_of(*info) == expected;
    });
    if (!committed) return fail(committed.error());
    return *committed ? Replaced::yes : Replaced::file_changed;
}

}  // namespace

Result<SessionMemory> read_session_memory(std::string_view text) {
    auto tree = parse_json_tree(text);
    if (!tree) return fail(tree.error());
    return read_memory(*tree);
}

Result<SessionCall> read_session_call(std::string_view text) {
    auto tree = parse_json_tree(text);
    if (!tree) return fail(tree.error());
    return read_call(*tree);
}

nlohmann::ordered_json session_call_json(const SessionCall& call) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["query"] = call.query;
    record["outcome"] = call.outcome ? nlohmann::ordered_json(*call.outcome) : nlohmann::ordered_json(nullptr);
    record["symbols"] = call.symbols;
    record["files"] = call.files;
    record["tokens"] = call.tokens;
    record["stale"] = call.stale;
    record["timestamp"] = call.timestamp;
    return record;
}

Result<std::string> format_session_memory(const SessionMemory& memory) {
    nlohmann::ordered_json sessions = nlohmann::ordered_json::array();
    for (const Session& session : memory.sessions) sessions.push_back(session_json(session));
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["sessions"] = std::move(sessions);
    try {
        return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::ordered_json::exception& error) {
        return fail("Failed to write session memory: {}", error.what());
    }
}

Status record_mcp_call(std::string_view workspace_root, std::string_view session_id, std::string_view query,
                       const std::vector<std::string>& symbols, const std::vector<std::string>& files,
                       std::uint64_t tokens, std::chrono::milliseconds lock_timeout) {
    auto folder = open_vesk_folder(workspace_root, true);
    if (!folder) return fail(folder.error());
    // Another daemon on this workspace may be recording at the same moment; without the lock one
    // of the two rewrites would drop the other's call. A folder that cannot be locked, or whose
    // holder keeps it past the store's own busy timeout (a process stopped mid-write), leaves the
    // rewrite unguarded rather than the request waiting on a lock nobody can see; the check
    // before the rename then keeps both writers' calls.
    const auto lock = FolderLock::acquire(*folder, lock_timeout);
    if (!lock) {
        log::warn(log::kTargetMcp, "Session memory written without the lock on {}: {}", folder->path(),
                  lock.error().message());
    }
    SessionCall call;
    call.query = std::string(query);
    call.symbols = symbols;
    call.files = files;
    call.tokens = tokens;
    call.timestamp = current_epoch_ms();
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        auto loaded = load_memory_file(*folder);
        if (!loaded) return fail(loaded.error());
        auto update = add_call_to_text(*loaded, session_id, call);
        if (!update) return fail(update.error());
        auto replaced = replace_memory_file(*folder, *loaded, *update);
        if (!replaced) return fail(replaced.error());
        if (*replaced == Replaced::yes) return {};
    }
    return fail("Session memory changed {} times while the call was recorded", kReplaceAttempts);
}

}  // namespace vesk
