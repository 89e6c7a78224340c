#include "indexer/file_indexing.hpp"

#include <algorithm>

#include "indexer/code_symbols.hpp"
#include "base/file_read.hpp"
#include "base/fs.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "graph/file_queries.hpp"
#include "graph/indexing_queries.hpp"
#include "graph/node_queries.hpp"
#include "indexer/content_hash.hpp"
#include "indexer/dependency_extraction.hpp"
#include "indexer/documents/json_outline.hpp"
#include "indexer/documents/markdown_outline.hpp"
#include "indexer/documents/office_outline.hpp"
#include "indexer/documents/parquet_outline.hpp"
#include "indexer/documents/pdf_outline.hpp"
#include "indexer/documents/xml_outline.hpp"
#include "indexer/edge_resolution.hpp"
#include "syntax/language.hpp"
#include "indexer/relative_path.hpp"

namespace vesk {

namespace {

constexpr std::string_view kHistoryPrefix = ".vesk/history/";

bool is_document_language(std::string_view language) {
    return language == "pdf" || language == "docx" || language == "pptx" || language == "xlsx" ||
           language == "parquet";
}

Result<std::vector<Symbol>> read_document_symbols(const FileEntry& entry, const std::string& full) {
    if (entry.language == "docx") {
        auto text = extract_docx_text(full);
        if (!text) return fail(text.error());
        return std::vector<Symbol>{make_word_outline_symbol(*text)};
    }
    if (entry.language == "pptx") return extract_pptx_slides(full);
    if (entry.language == "xlsx") return extract_xlsx_sheets(full);
    if (entry.language == "pdf") return extract_pdf_pages(full);
    return extract_parquet_columns(full);
}

Result<std::vector<Symbol>> read_text_symbols(Indexer& indexer, const FileEntry& entry, std::string_view text) {
    const std::string_view language = entry.language;
    if (language == "md" || language == "markdown") return extract_markdown_headings(text);
    if (language == "xml") return extract_xml_elements(text);
    if (language == "json") return extract_json_keys(text);
    if (language == "jsonl") return extract_jsonl_keys(text);
    return parse_code(indexer.parser, text, language);
}

Result<StoredFile> store_symbols(GraphDB& db, const FileEntry& entry, std::int64_t char_count,
                                 const std::vector<Symbol>& symbols) {
    auto file_id = upsert_file(db, entry.path, entry.hash, entry.language, char_count);
    if (!file_id) return fail(file_id.error());
    for (const auto& symbol : symbols) {
        if (auto inserted = insert_node(db, *file_id, symbol); !inserted) return fail(inserted.error());
    }
    return StoredFile{symbols.size(), {}};
}

// Hidden pieces and excluded names keep a path out of one-file indexing, except below the
// history folder, whose logs are indexed on purpose.
bool is_skipped_path(const std::string& rel, const std::vector<std::string>& exclude_dirs) {
    if (rel.starts_with(kHistoryPrefix)) return false;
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

std::string single_file_relative_path(const Indexer& indexer, const std::string& path) {
    if (auto rel = relative_path(indexer.walk_config.root, path)) return *rel;
    std::string whole = to_utf8_lossy(path);
    std::replace(whole.begin(), whole.end(), '\\', '/');
    return whole;
}

// A file whose new content cannot be read as before must not keep serving its old symbols.
void forget_stale_row(GraphDB& db, const std::string& path) {
    if (auto removed = remove_file(db, path); !removed) {
        log::warn(log::kTargetIndexer, "Failed to remove stale index entry for {}: {}", path,
                  removed.error().message());
    }
}

}  // namespace

Result<StoredFile> parse_and_store_file(Indexer& indexer, const FileEntry& entry, GraphDB& db) {
    const std::string full = join_path(filesystem_root(indexer.root), entry.path);
    if (is_document_language(entry.language)) {
        auto symbols = read_document_symbols(entry, full);
        if (!symbols) {
            forget_stale_row(db, entry.path);
            return fail(symbols.error());
        }
        return store_symbols(db, entry, 0, *symbols);
    }
    auto text = read_file_bytes(full);
    if (!text) return fail(text.error());
    if (!is_valid_utf8(*text)) {
        log::debug(log::kTargetIndexer, "Skipping non-UTF-8 file: {} ({})", entry.path,
                   "stream did not contain valid UTF-8");
        forget_stale_row(db, entry.path);
        return StoredFile{};
    }
    auto symbols = read_text_symbols(indexer, entry, *text);
    if (!symbols) return fail(symbols.error());
    std::vector<DependencyRef> refs = extract_dependencies(entry.language, *text).value_or(std::vector<DependencyRef>{});
    FileEntry stored_entry = entry;
    if (!refs.empty()) stored_entry.hash.clear();
    auto stored = store_symbols(db, stored_entry, static_cast<std::int64_t>(text->size()), *symbols);
    if (!stored) return stored;
    stored->refs = std::move(refs);
    return stored;
}

void confirm_file_hash(GraphDB& db, const std::string& path, const std::string& hash) {
    if (auto confirmed = set_file_hash(db, path, hash); !confirmed) {
        log::warn(log::kTargetIndexer, "Failed to store the hash of {}: {}", path, confirmed.error().message());
    }
}

Status index_single_file(Indexer& indexer, GraphDB& db, const std::string& path) {
    const std::string rel = single_file_relative_path(indexer, path);
    if (is_skipped_path(rel, indexer.walk_config.exclude_dirs)) return {};
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(bytes.error());
    const FileEntry entry{rel, sha256_hex(*bytes), std::string(language_for_path(rel))};
    auto stored = parse_and_store_file(indexer, entry, db);
    if (!stored) return fail(stored.error());
    if (stored->refs.empty()) return {};
    auto index = get_symbol_index(db);
    if (!index) return fail(index.error());
    if (auto resolved = resolve_edges(db, rel, stored->refs, *index); !resolved) return resolved;
    confirm_file_hash(db, rel, entry.hash);
    return {};
}

}  // namespace vesk
