#include "indexer/file_indexing.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "base/fs.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "graph/file_queries.hpp"
#include "indexer/code_symbols.hpp"
#include "indexer/content_hash.hpp"
#include "indexer/dependency_extraction.hpp"
#include "indexer/documents/json_outline.hpp"
#include "indexer/documents/markdown_outline.hpp"
#include "indexer/documents/office_outline.hpp"
#include "indexer/documents/parquet_outline.hpp"
#include "indexer/documents/pdf_outline.hpp"
#include "indexer/documents/xml_outline.hpp"
#include "indexer/edge_resolution.hpp"
#include "indexer/file_collection.hpp"
#include "indexer/relative_path.hpp"
#include "syntax/language.hpp"
#include "workspace/vesk_layout.hpp"

namespace vesk {

namespace {

bool is_document_language(std::string_view language) {
    return language == "pdf" || language == "docx" || language == "pptx" || language == "xlsx" ||
           language == "parquet";
}

Result<std::vector<Symbol>> read_document_symbols(std::string_view language, const RegularFile& file,
                                                  const std::string& name, const std::stop_token& stop) {
    if (language == "docx") {
        auto text = extract_docx_text(file, name, stop);
        if (!text) return fail(text.error());
        return std::vector<Symbol>{make_word_outline_symbol(*text)};
    }
    if (language == "pptx") return extract_pptx_slides(file, name, stop);
    if (language == "xlsx") return extract_xlsx_sheets(file, name, stop);
    if (language == "pdf") return extract_pdf_pages(file, name, stop);
    return extract_parquet_columns(file);
}

Result<std::vector<Symbol>> read_text_symbols(SyntaxParser& parser, std::string_view language, std::string_view text) {
    if (language == "md" || language == "markdown") return extract_markdown_headings(text);
    if (language == "xml") return extract_xml_elements(text);
    if (language == "json") return extract_json_keys(text);
    if (language == "jsonl") return extract_jsonl_keys(text);
    return parse_code(parser, text, language);
}

ParsedFile failed(ParsedFile::Outcome outcome, Error error) {
    ParsedFile parsed;
    parsed.outcome = outcome;
    parsed.error = std::move(error);
    return parsed;
}

ParsedFile parse_text(SyntaxParser& parser, std::string_view language, std::string_view text) {
    if (!is_valid_utf8(text)) return failed(ParsedFile::Outcome::NotUtf8, Error());
    auto symbols = read_text_symbols(parser, language, text);
    if (!symbols) return failed(ParsedFile::Outcome::Failed, symbols.error());
    ParsedFile parsed;
    parsed.symbols = std::move(*symbols);
    parsed.refs = extract_dependencies(language, text).value_or(std::vector<DependencyRef>{});
    parsed.char_count = static_cast<std::int64_t>(text.size());
    return parsed;
}

// One file must never take the whole pass down: whatever a reader throws fails that file alone.
template <typename Parse>
ParsedFile guarded(Parse&& parse) {
    try {
        return parse();
    } catch (const std::exception& fault) {
        return failed(ParsedFile::Outcome::Failed, Error(fault.what()));
    } catch (...) {
        return failed(ParsedFile::Outcome::Failed, Error("unknown exception"));
    }
}

// Hidden pieces and excluded names keep a path out of one-file indexing, except below the
// history folder, whose logs are indexed on purpose.
bool is_skipped_path(const std::string& rel, const std::vector<std::string>& exclude_dirs) {
    if (rel.starts_with(history_directory("") + "/")) return false;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string_view piece(rel.data() + start, end - start);
        if (!piece.empty() && piece.front() == '.') return true;
        if (std::find(exclude_dirs.begin(), exclude_dirs.end(), piece) != exclude_dirs.end()) return true;
        start = end + 1;
    }
    return false;
}

// Where one-file indexing stores a file: below the Indexer's root, where the walk's rules hold,
// or under its whole path.
struct SingleFilePath {
    std::string rel;
    bool in_tree = false;
};

SingleFilePath single_file_relative_path(const Indexer& indexer, const std::string& path) {
    if (auto rel = relative_path(indexer.walk_config.root, path)) return {std::move(*rel), true};
    std::string whole = to_utf8_lossy(path);
    std::replace(whole.begin(), whole.end(), '\\', '/');
    return {std::move(whole), false};
}

// A file whose new content cannot be read as before must not keep serving its old symbols.
void forget_stale_row(GraphDB& db, const std::string& path, const PassStart* start) {
    auto removed = start != nullptr ? start->remove_file(db, path) : remove_file(db, path);
    if (!removed) {
        log::warn(log::kTargetIndexer, "Failed to remove stale index entry for {}: {}", path,
                  removed.error().message());
    }
}

// The document readers read from the descriptor itself: whatever the name leads to by now, the
// file read is the one that was opened and checked. `shown_path` names it in their messages.
ParsedFile parse_opened_document(std::string_view language, const RegularFile& file, const std::string& shown_path,
                                 const std::stop_token& stop = {}) {
    return guarded([&] {
        auto symbols = read_document_symbols(language, file, shown_path, stop);
        if (!symbols) return failed(ParsedFile::Outcome::DocumentFailed, symbols.error());
        ParsedFile parsed;
        parsed.symbols = std::move(*symbols);
        return parsed;
    });
}

// The bytes of the file at `path` in the tree at `canonical_root`, opened as the pass opens it.
Result<std::string> read_tree_file(const std::string& path, const std::string& canonical_root) {
    auto file = RegularFile::open_inside(path, canonical_root);
    if (!file) return fail(file.error());
    return file->read_rest(kMaxReadBytes);
}

// Resolves the edges of a file stored outside a pass against the index, once it is complete:
// now when no pass runs, else by the pass. The other files' references into the nodes it replaced
// are left to resolve_stale_names.
Status complete_single_file(GraphDB& db, const std::string& rel, const FileEntry& entry, const StoredFile& stored) {
    if (stored.refs.empty()) return {};
    HandedOver handed{{{rel, entry.hash, stored.file_id, stored.refs}}};
    return db.running_passes().hand_over_or(std::move(handed), [&] {
        StoredTargets targets;
        return resolve_edges(db, rel, stored.refs, targets, entry.hash);
    });
}

Result<SingleFileOutcome> remove_single_file(GraphDB& db, const std::string& rel) {
    auto removed = remove_indexed_file(db, rel);
    if (!removed) return fail(removed.error());
    return SingleFileOutcome{*removed};
}

// A file of the tree that holds more than the walk's size limit is no file of the index: the walk
// leaves it out, and so does one-file indexing. Elsewhere no walk decides, and only the read's
// own bound holds.
Result<SingleFileOutcome> index_file_content(Indexer& indexer, GraphDB& db, const SingleFilePath& target,
                                             const RegularFile& file) {
    const std::string& rel = target.rel;
    const std::size_t max_bytes =
        target.in_tree ? static_cast<std::size_t>(std::min<std::uint64_t>(indexer.walk_config.max_file_size, SIZE_MAX))
                       : kMaxReadBytes;
    auto bytes = file.read_rest(max_bytes);
    if (!bytes) {
        if (target.in_tree && is_larger_than(bytes.error(), max_bytes)) return remove_single_file(db, rel);
        return fail(bytes.error());
    }
    const FileEntry entry{rel, sha256_hex(*bytes), std::string(language_for_path(rel))};
    // A pass that began before this may have parsed the file before this read: from here on it
    // leaves the path to this request.
    db.request_writes().note(rel);
    // The same bytes give the same rows: a complete row of them needs nothing but its time, and
    // the references to it nothing at all.
    auto unchanged = refresh_complete_file(db, rel, entry.hash, entry.language);
    if (!unchanged) return fail(unchanged.error());
    if (*unchanged) {
        if (auto resolved = resolve_stale_names(db); !resolved) return fail(resolved.error());
        return SingleFileOutcome{};
    }
    ParsedFile parsed =
        is_document_language(entry.language)
            ? parse_opened_document(entry.language, file, join_path(filesystem_root(indexer.root), rel))
            : guarded([&] { return parse_text(indexer.parser, entry.language, *bytes); });
    parsed.hash = entry.hash;
    bytes->clear();
    bytes->shrink_to_fit();
    // One transaction for the whole file: its rows, edges and hash commit together.
    WriteGroup group(db);
    auto stored = store_parsed_file(db, entry, std::move(parsed));
    if (!stored) return fail(stored.error());
    if (auto completed = complete_single_file(db, rel, entry, *stored); !completed) {
        return fail(completed.error());
    }
    if (auto resolved = resolve_stale_names(db); !resolved) return fail(resolved.error());
    if (auto finished = group.finish(); !finished) return fail(finished.error());
    return SingleFileOutcome{};
}

}  // namespace

ParsedFile parse_file(SyntaxParser& parser, const FileEntry& entry, const FileSource& source,
                      const std::stop_token& stop) {
    return guarded([&] {
        const bool document = is_document_language(entry.language);
        auto file = RegularFile::open_inside(source.path, source.canonical_root);
        if (!file) {
            return failed(document ? ParsedFile::Outcome::DocumentFailed : ParsedFile::Outcome::Failed, file.error());
        }
        const auto max_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(source.max_bytes, SIZE_MAX));
        if (document) {
            // The readers seek for themselves: the hash read leaves them the same bytes.
            auto hash = hash_open_file(*file, max_bytes);
            if (!hash) return failed(ParsedFile::Outcome::DocumentFailed, hash.error());
            ParsedFile parsed = parse_opened_document(entry.language, *file, source.path, stop);
            parsed.hash = std::move(hash->hex);
            return parsed;
        }
        auto text = file->read_rest(max_bytes);
        if (!text) return failed(ParsedFile::Outcome::Failed, text.error());
        ParsedFile parsed = parse_text(parser, entry.language, *text);
        parsed.hash = sha256_hex(*text);
        return parsed;
    });
}

Result<StoredFile> store_parsed_file(GraphDB& db, const FileEntry& entry, ParsedFile parsed, const PassStart* start) {
    switch (parsed.outcome) {
        case ParsedFile::Outcome::Failed: return fail(std::move(parsed.error));
        case ParsedFile::Outcome::DocumentFailed:
            forget_stale_row(db, entry.path, start);
            return fail(std::move(parsed.error));
        case ParsedFile::Outcome::NotUtf8:
            log::debug(log::kTargetIndexer, "Skipping non-UTF-8 file: {} ({})", entry.path,
                       "stream did not contain valid UTF-8");
            forget_stale_row(db, entry.path, start);
            return StoredFile{};
        case ParsedFile::Outcome::Parsed: break;
    }
    auto rows = store_file_rows(db, entry, parsed.char_count, parsed.symbols, start);
    if (!rows) return fail(rows.error());
    if (rows->superseded && rows->file_id == 0) return StoredFile{};
    StoredFile stored{parsed.symbols.size(), {}, rows->file_id, std::move(parsed.hash)};
    if (rows->superseded) return stored;
    if (parsed.refs.empty()) {
        if (auto hashed = set_row_hash(db, rows->file_id, stored.hash); !hashed) return fail(hashed.error());
    }
    stored.refs = std::move(parsed.refs);
    return stored;
}

Result<StoredFile> parse_and_store_file(Indexer& indexer, const FileEntry& entry, GraphDB& db) {
    const std::string root = filesystem_root(indexer.root);
    const FileSource source{join_path(root, entry.path), canonical_tree_root(root).value_or(""),
                            indexer.walk_config.max_file_size};
    return store_parsed_file(db, entry, parse_file(indexer.parser, entry, source));
}

bool store_cannot_write(const Error& error) {
    const auto code = sqlite_error_code(error);
    if (!code) return false;
    switch (*code & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_PERM:
        case SQLITE_NOMEM: return true;
        default: return false;
    }
}

Status resolve_and_confirm(GraphDB& db, const std::string& path, const std::vector<DependencyRef>& refs,
                           const std::string& hash, TargetLookup& targets) {
    auto resolved = resolve_edges(db, path, refs, targets, hash);
    if (resolved) return {};
    log::warn(log::kTargetIndexer, "Failed to resolve edges for {}: {}", path, resolved.error().message());
    if (store_cannot_write(resolved.error())) return resolved;
    return {};
}

Status restore_dependent_edges(GraphDB& db, const std::string& root, const std::vector<DependentFile>& dependents,
                               TargetLookup& targets) {
    if (dependents.empty()) return {};
    const auto canonical_root = canonical_tree_root(filesystem_root(root));
    if (!canonical_root) return {};
    std::unordered_set<std::string_view> done;
    for (const DependentFile& dependent : dependents) {
        if (!done.insert(dependent.path).second) continue;
        auto text = read_tree_file(join_path(filesystem_root(root), dependent.path), *canonical_root);
        if (!text || sha256_hex(*text) != dependent.hash || !is_valid_utf8(*text)) continue;
        const auto refs = extract_dependencies(dependent.language, *text).value_or(std::vector<DependencyRef>{});
        if (auto restored = resolve_and_confirm(db, dependent.path, refs, dependent.hash, targets); !restored) {
            return restored;
        }
    }
    return {};
}

Status resolve_handed_over(GraphDB& db, const HandedOver& handed, TargetLookup& targets) {
    for (const HandedOverFile& file : handed.files) {
        auto current = get_file_id(db, file.path);
        if (!current) return fail(current.error());
        if (*current != file.file_id) continue;
        if (auto resolved = resolve_and_confirm(db, file.path, file.refs, file.hash, targets); !resolved) {
            return resolved;
        }
    }
    return {};
}

Result<std::int64_t> remove_indexed_file(GraphDB& db, std::string_view path) {
    db.request_writes().note(path);
    auto removed = remove_file(db, path);
    if (!removed) return removed;
    if (auto resolved = resolve_stale_names(db); !resolved) return fail(resolved.error());
    return removed;
}

Status index_single_file(Indexer& indexer, GraphDB& db, const std::string& path) {
    auto indexed = index_opened_file(indexer, db, path, [&] { return RegularFile::open(path); });
    if (!indexed) return fail(indexed.error());
    return {};
}

Result<SingleFileOutcome> index_opened_file(Indexer& indexer, GraphDB& db, const std::string& path,
                                            const std::function<Result<RegularFile>()>& open) {
    const SingleFilePath target = single_file_relative_path(indexer, path);
    if (is_skipped_path(target.rel, indexer.walk_config.exclude_dirs)) return SingleFileOutcome{};
    auto file = open();
    if (!file) return fail(file.error());
    return index_file_content(indexer, db, target, *file);
}

Result<SingleFileOutcome> remove_left_out_file(Indexer& indexer, GraphDB& db, const std::string& path) {
    const SingleFilePath target = single_file_relative_path(indexer, path);
    if (is_skipped_path(target.rel, indexer.walk_config.exclude_dirs)) return SingleFileOutcome{};
    return remove_single_file(db, target.rel);
}

}  // namespace vesk
