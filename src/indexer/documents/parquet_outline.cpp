/*
 * Turns the footer metadata from read_parquet_metadata into a one-line summary or into outline
 * symbols. summary_of builds the text that both entry points use, and parquet_field_type_text
 * supplies each field's type text. Only top-level fields get their own entries.
 */
#include "indexer/documents/parquet_outline.hpp"

#include <fmt/format.h>

#include "indexer/documents/parquet_footer.hpp"
#include "indexer/documents/parquet_type_text.hpp"
#include "indexer/excerpt.hpp"

namespace vesk {

namespace {

std::string summary_of(const ParquetMetadata& metadata) {
    // E.g. 3 rows with fields a and b give "Parquet File. Rows: 3, Columns: 2. Schema: a: …, b:
    // …". With no fields, the text ends after "Schema: ".
    std::string summary =
        fmt::format("Parquet File. Rows: {}, Columns: {}. Schema: ", metadata.num_rows, metadata.fields.size());
    bool first = true;
    for (const ParquetField& field : metadata.fields) {
        // `first` keeps the separator out before the first entry.
        if (!first) summary += ", ";
        first = false;
        summary += fmt::format("{}: {}", field.name, parquet_field_type_text(field));
    }
    return summary;
}

}  // namespace

Result<std::string> summarize_parquet(const std::string& path) {
    auto metadata = read_parquet_metadata(path);
    if (!metadata) return fail(metadata.error());
    return summary_of(*metadata);
}

Result<std::vector<Symbol>> extract_parquet_columns(const std::string& path) {
    auto file = RegularFile::open(path);
    if (!file) return fail(file.error());
    return extract_parquet_columns(*file);
}

Result<std::vector<Symbol>> extract_parquet_columns(const RegularFile& file) {
    auto metadata = read_parquet_metadata(file);
    if (!metadata) return fail(metadata.error());
    std::vector<Symbol> symbols;
    // The metadata is read once and feeds both the schema symbol's excerpt and the per-field
    // symbols.
    symbols.push_back(make_outline_symbol("Parquet Schema", make_excerpt(summary_of(*metadata)), 1));
    for (const ParquetField& field : metadata->fields) {
        symbols.push_back(make_outline_symbol(field.name, parquet_field_type_text(field), 1, SymbolKind::Property));
    }
    return symbols;
}

}  // namespace vesk
