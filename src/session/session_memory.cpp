/*
 * Reads and writes the session memory file and records one tool call into it. For reading, a
 * parsed JsonTree is walked by checked readers. They accept each record either as an object keyed
 * by field name or as an array of all its field values in declaration order. Any wrong type,
 * repeated key, missing required field or wrong array length fails the whole text. read_memory
 * descends into read_session, which descends into read_call, and each one dispatches on the node's
 * kind. Writing builds nlohmann::ordered_json so fields come out in declaration order.
 * record_mcp_call opens `.vesk`, tries the folder lock, builds the call and drives a
 * MemoryFileWriter step by step until it reports done.
 */
#include "session/session_memory.hpp"

#include <chrono>
#include <utility>

#include "base/clock.hpp"
#include "base/folder_lock.hpp"
#include "base/json_tree.hpp"
#include "base/logger.hpp"
#include "session/memory_file_writer.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

using Kind = JsonTree::Kind;

// ---- Reading: a checked walk over the parsed tree -------------------------------------------

Result<std::string> read_text(const JsonTree& value, std::string_view field) {
    // The field name only labels the error; no key is looked up here, so a number under `query`
    // gives "invalid type for `query`: expected a string".
    if (value.kind != Kind::String) return fail("invalid type for `{}`: expected a string", field);
    return value.text;
}

// Only a value the tree marks Unsigned passes; every other kind is an error, with no conversion
// from another numeric kind.
Result<std::uint64_t> read_unsigned(const JsonTree& value, std::string_view field) {
    if (value.kind != Kind::Unsigned) return fail("invalid type for `{}`: expected an unsigned integer", field);
    return value.unsigned_value;
}

Result<bool> read_boolean(const JsonTree& value, std::string_view field) {
    if (value.kind != Kind::Boolean) return fail("invalid type for `{}`: expected a boolean", field);
    return value.boolean;
}

// JSON null gives an empty optional. A missing key is a separate case that read_call_from_object
// settles afterwards.
Result<std::optional<std::string>> read_optional_text(const JsonTree& value, std::string_view field) {
    if (value.kind == Kind::Null) return std::optional<std::string>();
    auto text = read_text(value, field);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

// Every element must be a string. The first bad element fails the whole list, and its error names
// the list's field, not the element's position.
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

// Shared by the session and call lists. The first element that fails ends the walk with that
// element's error, so no partial list is returned.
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
    // The duplicate check runs before the value's own error, so a repeated key is reported as a
    // duplicate even when its second value also has the wrong type.
    if (slot) return fail("duplicate field `{}`", field);
    if (!value) return fail(value.error());
    slot = std::move(*value);
    return {};
}

// Moves the value out of the slot, so each slot is read at most once, after the member loop has
// finished.
template <typename T>
Result<T> required(std::optional<T>& slot, std::string_view field) {
    if (!slot) return fail("missing field `{}`", field);
    return std::move(*slot);
}

// Array records are positional, so the length must match exactly; one element too many or too few
// is refused rather than ignored.
Status expect_length(const JsonTree& value, std::size_t length, std::string_view record) {
    if (value.items.size() != length) {
        return fail("invalid length {} for {}: expected {} elements", value.items.size(), record, length);
    }
    return {};
}

// Positions follow SessionCall's declaration order: query, outcome, symbols, files, tokens, stale,
// timestamp. Unlike the object form, all seven are required here, and outcome may be null but not
// absent.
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

// In the object form only query and timestamp are required. The rest default to no outcome, empty
// lists, zero tokens and not stale.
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
        // A default Status counts as success, so a key that matches no branch leaves it untouched
        // and is skipped without its value being checked.
        Status taken;
        // `request` fills the same slot as `query`, so an object carrying both is refused as a
        // duplicate `query`.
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
    // A missing `outcome` key and an explicit null both end as no outcome.
    call.outcome = outcome.value_or(std::nullopt);
    call.symbols = std::move(symbols).value_or(std::vector<std::string>{});
    call.files = std::move(files).value_or(std::vector<std::string>{});
    call.tokens = tokens.value_or(0);
    call.stale = stale.value_or(false);
    call.timestamp = *stored_timestamp;
    return call;
}

// Any kind other than array or object, such as a bare string, is refused for a call.
Result<SessionCall> read_call(const JsonTree& value) {
    if (value.kind == Kind::Array) return read_call_from_array(value);
    if (value.kind == Kind::Object) return read_call_from_object(value);
    return fail("invalid type for SessionCall: expected an object or an array");
}

// Positions are id, timestamp and calls; each call inside may itself be in either form.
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

// Unlike a call, a session object has no defaults: id, timestamp and calls must all be present.
// Unknown keys are skipped.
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

// The array form is a one-element array holding the sessions list. The object form looks only at
// "sessions", so a second "sessions" key fails through take_field.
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
    // The array path either fills the slot or has already failed, so only an object without
    // "sessions" can fail here.
    auto stored = required(sessions, "sessions");
    if (!stored) return fail(stored.error());
    return SessionMemory{std::move(*stored)};
}

// ---- Writing ---------------------------------------------------------------------------------

nlohmann::ordered_json session_json(const Session& session) {
    // Writes id, timestamp and calls in the same order that read_session_from_array expects by
    // position, although the output is an object.
    nlohmann::ordered_json calls = nlohmann::ordered_json::array();
    for (const SessionCall& call : session.calls) calls.push_back(session_call_json(call));
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["id"] = session.id;
    record["timestamp"] = session.timestamp;
    record["calls"] = std::move(calls);
    return record;
}

}  // namespace

// A parse error and a record error are both returned as the error; no partial memory comes back.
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

// Writes an absent outcome as an explicit null, so the object always carries all seven keys.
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

// The strict error handler makes dump throw on a string that is not valid UTF-8; that is caught
// and returned as an error. ensure_ascii false writes non-ASCII text as UTF-8 rather than as
// escapes.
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
    // rewrite unguarded rather than the request waiting on a lock nobody can see; the writer then
    // merges any file it finds it displaced, so both writers' calls are kept.
    const auto lock = FolderLock::acquire(*folder, lock_timeout);
    // Failing to get the lock is only logged, and the write goes ahead; `lock` lives until the
    // function returns.
    if (!lock) {
        log::warn(log::kTargetMcp, "Session memory written without the lock on {}: {}", folder->path(),
                  lock.error().message());
    }
    // Outcome stays empty and stale false from SessionCall's defaults. The timestamp is taken
    // after the lock attempt, so any wait for the lock comes before it.
    SessionCall call;
    call.query = std::string(query);
    call.symbols = symbols;
    call.files = files;
    call.tokens = tokens;
    call.timestamp = current_epoch_ms();
    MemoryFileWriter writer(*folder, std::string(session_id), std::move(call));
    // step yields an error, true when the write is finished, or false to be called again. The loop
    // has no bound of its own and ends only on done or failure.
    for (;;) {
        auto done = writer.step();
        if (!done) return fail(done.error());
        if (*done) return {};
    }
}

}  // namespace vesk
